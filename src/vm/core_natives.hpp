#pragma once
// The binders of the core natives, one per group of script classes. install_core_natives calls
// them in a fixed order: where two bind the same method, the later one wins.

namespace ksn {

class VM;

// Method natives.
void bind_object_natives(VM& vm);   // Object, Nil, Class, Symbol
void bind_string_natives(VM& vm);   // String
void bind_array_natives(VM& vm);    // the shared natives of Array, ByteArray and UShortArray
void bind_number_natives(VM& vm);   // Integer, Float, their conversions, Number.rnd
void bind_boolean_natives(VM& vm);  // True, False
void bind_math_natives(VM& vm);     // Math
void bind_port_natives(VM& vm);     // PortMessage, PortMouse, PortSettings, each when its source exists
void bind_system_natives(VM& vm);   // System
void bind_thread_natives(VM& vm);   // Thread

// The start-up environment switches (prologue skip, direct scene start).
void apply_startup_overrides(VM& vm);

// Primitives.
void bind_control_pad_primitives(VM& vm);
void bind_voice_core_primitive(VM& vm);
void bind_memory_card_primitives(VM& vm);
void bind_r7q_script_primitives(VM& vm);
void bind_touch_panel_primitives(VM& vm);

}  // namespace ksn
