// Tracks from the game's archives are ATRAC9 RIFF files. Until the ATRAC9 decoder is part of this
// library such a track cannot be decoded: the archive path of open_stream then gives silence and
// only extracted WAV files play.

#include "sound/sound_system.hpp"

namespace ksn {

bool AdxStream::load_atrac9(std::string_view) { return false; }

}  // namespace ksn
