// The launcher window and the settings window: one window class, a header (normal mode), a tab
// control with its pages, the check list, the commands and the worker threads. Workers never touch
// the Launcher: each posts its result on the heap to the window, which frees it after handling, and
// frees nothing that a failed post already freed. Layout numbers come from launcher_layout.

#include <windows.h>

#include <commctrl.h>
#include <shellapi.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <thread>

#include "data/folders.hpp"
#include "data/settings_table.hpp"
#include "data/process.hpp"
#include "data/text_convert.hpp"
#include "data/text_path.hpp"
#include "data/ui_text.hpp"
#include "launcher/checker.hpp"
#include "launcher/importer.hpp"
#include "launcher/launcher_check.hpp"
#include "launcher/launcher_layout.hpp"
#include "launcher/launcher_win32.hpp"
#include "launcher/update_check.hpp"
#include "launcher/update_install.hpp"

namespace ksn {

namespace {

// Apart from the rebuild message, which carries nothing, each of these brings a heap object in
// lparam, and the window procedure takes it into a unique_ptr before doing anything else. A new
// message needs the same type at both ends, because the cast from lparam checks nothing.
constexpr UINT WM_LAUNCHER_CHECKED = WM_APP + 1;
constexpr UINT WM_LAUNCHER_NEW_VERSION = WM_APP + 2;
constexpr UINT WM_LAUNCHER_COPIES = WM_APP + 3;
constexpr UINT WM_LAUNCHER_STATUS = WM_APP + 4;
constexpr UINT WM_LAUNCHER_UPDATED = WM_APP + 5;
// Asks for build() later, through the queue. Build destroys all child controls, so a handler that
// runs inside a control's own notification (a button's click, a combo's new selection) posts this
// instead of calling build() while that control is still busy.
constexpr UINT WM_LAUNCHER_REBUILD = WM_APP + 6;
constexpr UINT WM_LAUNCHER_ENGLISH = WM_APP + 7;

// 1 and 2 equal IDOK and IDCANCEL, the ids that IsDialogMessageW sends for Enter and Esc, so these
// keys reach command() as ID_START_GAME and ID_CLOSE. Renumbering them would cut the keys off.
enum : int {
  ID_START_GAME = 1,
  ID_CLOSE = 2,
  ID_CHOOSE_FOLDER = 11,
  ID_DELETE_COPY = 12,
  ID_OPEN_SAVES = 13,
  ID_CONTROLS = 14,
  ID_ADD_PATCH = 16,
  ID_SHORTCUTS = 17,
  ID_GET_UPDATE = 18,
  ID_PAD_MAPPING = 19,
  ID_USE_FOUND_COPY = 21,
  ID_TABS = 22,
  ID_CHECK_LIST = 23,
  // Combo ids are this base plus the index into Launcher::options: the third combo made has id 102
  // and stands at options[2]. command() accepts 100 to 199, so no other control may take an id in
  // that range.
  ID_OPTION_BASE = 100,
};

std::wstring tr(std::string_view english) { return translate_wide(english); }

// The controls of a page are children of the launcher window and siblings of the tab control, not
// children of it. Hence nothing hides them by itself when the tab changes; select_tab shows and
// hides them from this list.
struct TabPage {
  std::wstring name;
  std::vector<HWND> children;
};

// The combo lists data.labels in order and without sorting, so its selected index is also the
// index into data.values.
struct OptionRow {
  OptionRowData data;
  HWND combo = nullptr;
};

// A heap copy posted to the window; the receiver takes ownership, a failed post frees it.
template <typename T>
bool post_owned(HWND window, UINT message, std::unique_ptr<T> value) {
  // Ownership is given up before the post, because the window's thread may handle and delete the
  // object before PostMessageW has even returned. After a successful post, raw must not be
  // touched.
  T* raw = value.release();
  if (PostMessageW(window, message, 0, reinterpret_cast<LPARAM>(raw))) return true;
  delete raw;
  return false;
}

// All state of one launcher or settings window. It lives on the stack of run_launcher or
// run_settings_window, and both window procedures reach it through the pointer in GWLP_USERDATA,
// so it must neither move nor end before the window does. It is used on the window's thread alone
// and therefore needs no lock. The host is borrowed and must live as long.
struct Launcher {
  HINSTANCE instance = nullptr;
  LauncherHost* host = nullptr;
  bool settings_mode = false;
  // Set by WM_DESTROY; the loop in run() ends on it.
  bool closing = false;
  HWND window = nullptr;
  unsigned dpi = 96;
  LauncherFonts fonts;
  HWND tab_control = nullptr;
  int tab_index = 0;
  std::vector<TabPage> pages;
  // In the order in which the combos were made, since command() finds a row by its id. Emptied and
  // filled again by each build().
  std::vector<OptionRow> options;
  int header_height = 0;
  int line_height = 16;
  COLORREF tab_colour = RGB(255, 255, 255);
  std::string root;
  // Filled only when Start game is accepted. Any other way of closing leaves it empty, and that is
  // how run_launcher's caller tells the two apart.
  std::string chosen_root;
  std::vector<CheckRow> rows;
  bool checking = false;
  HWND start_button = nullptr;
  HWND update_button = nullptr;
  HWND found_copy_button = nullptr;
  HWND choose_button = nullptr;
  HWND check_list = nullptr;
  HICON header_icon = nullptr;
  // Whether the own copy of english_root is the English release, which names the Language row's
  // first choice. Asked on a thread, because hashing a large KESTRIN.IMG would stall every rebuild.
  std::string english_root;
  bool own_copy_english = false;
  bool english_asked = false;
  // The window's own icons (WM_SETICON): the window does not free them, so they go with it.
  HICON window_icons[2] = {nullptr, nullptr};
  std::string new_version;
  std::string status_text;
  // True from the user's consent until WM_LAUNCHER_UPDATED arrives. It keeps a second download
  // from starting and is one of the inputs that decide whether Start game is enabled.
  bool downloading = false;
  std::vector<std::string> found_copies;
  // Keeps the search for copies to one run per folder: every failed check asks for it, and
  // use_root and delete_copy clear the flag.
  bool finder_started = false;
  int scroll = 0;
  // Height of the whole list as last painted. -1 matches no real height, so the next paint of the
  // list is bound to set the scroll bar again.
  int content_height = -1;
  // Handed to Windows as the answer to WM_CTLCOLOR messages. Windows uses it after the procedure
  // has returned and does not free it, so it is kept here and replaced only when the tab colour
  // changes.
  HBRUSH tab_brush = nullptr;
  COLORREF tab_brush_colour = 0;
  // Made by the first start_check and kept for later ones, so that its generation number can tell
  // the newest check from earlier ones.
  std::unique_ptr<FolderCheckRunner> checks;

  int dip(int size) const { return scale_dip(size, dpi); }
  // An unset callback reads like an empty setting.
  std::string get(const std::string& key) const { return host->get ? host->get(key) : std::string(); }

  void build();
  void select_tab(int index);
  void run();
  void update_buttons();
  void update_icon();
  void update_check_text();
  void paint(HDC dc, const RECT& client);
  int paint_checks(HDC dc, const RECT& area, int scroll_position);
  void start_check();
  void ask_own_copy_english();
  void use_root(const std::string& folder);
  int add_option_rows(TabPage& page, const std::vector<std::string>& keys, int x, int y, int width, int columns);
  HWND add_button(TabPage& page, const std::wstring& text, int id, int x, int y, int width);
  void add_combo(TabPage& page, OptionRow row, int x, int y, int width, int list_width);
  void command(int id, int code);
  void delete_copy();
  void get_update();
  void start_finder();
};

LRESULT CALLBACK launcher_wnd_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
LRESULT CALLBACK check_list_wnd_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

// The window of run_launcher on this thread, while it exists.
thread_local HWND launcher_window_now = nullptr;

// Null until create_launcher_window has stored the pointer. Messages sent during CreateWindowExW
// therefore find no Launcher, and both procedures have to cope with that.
Launcher* launcher_of(HWND window) { return reinterpret_cast<Launcher*>(GetWindowLongPtrW(window, GWLP_USERDATA)); }

// Draws a filled disc in the colour of the status and the white strokes of its sign on top. A
// shape drawn with the null pen comes out one pixel smaller, hence the + 1 on the right and bottom
// edges: size 16 at x = 10 passes 10 and 27.
void draw_status_icon(HDC dc, int x, int y, int size, int status, int pen_width) {
  HBRUSH brush = CreateSolidBrush(status_colour(status));
  HGDIOBJ old_brush = SelectObject(dc, brush);
  HGDIOBJ old_pen = SelectObject(dc, GetStockObject(NULL_PEN));
  Ellipse(dc, x, y, x + size + 1, y + size + 1);
  // The stock pen and the old brush go back before DeleteObject, as a GDI object must not be
  // deleted while a device context still has it selected.
  SelectObject(dc, old_pen);
  SelectObject(dc, old_brush);
  DeleteObject(brush);
  const std::vector<Stroke> strokes = status_icon_strokes(x, y, size, status);
  if (strokes.empty()) return;
  HPEN pen = CreatePen(PS_SOLID, pen_width, RGB(255, 255, 255));
  old_pen = SelectObject(dc, pen);
  for (const Stroke& stroke : strokes) {
    MoveToEx(dc, stroke.x0, stroke.y0, nullptr);
    LineTo(dc, stroke.x1, stroke.y1);
  }
  SelectObject(dc, old_pen);
  DeleteObject(pen);
}

// Registers both window classes once per process. The lookup comes first because the launcher and,
// later, the settings window both call this. The tab control's class has to be loaded here too, or
// its creation in build() would fail.
void register_launcher_classes(HINSTANCE instance) {
  INITCOMMONCONTROLSEX controls{sizeof(controls), ICC_STANDARD_CLASSES | ICC_TAB_CLASSES};
  InitCommonControlsEx(&controls);
  WNDCLASSEXW existing{};
  existing.cbSize = sizeof(existing);
  if (!GetClassInfoExW(instance, L"KestrinLauncher", &existing)) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = launcher_wnd_proc;
    wc.hInstance = instance;
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(1));
    wc.lpszClassName = L"KestrinLauncher";
    RegisterClassExW(&wc);
  }
  if (!GetClassInfoExW(instance, L"KestrinChecks", &existing)) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = check_list_wnd_proc;
    wc.hInstance = instance;
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.lpszClassName = L"KestrinChecks";
    RegisterClassExW(&wc);
  }
}

// Grows a client rectangle to the whole window for the given dpi. The function that takes a dpi is
// missing from older Windows, so it is looked up at run time; linking to it directly would keep
// the program from starting there. The fallback knows nothing of dpi, which create_launcher_window
// makes up for by measuring the finished window.
void adjust_for_dpi(RECT& rect, DWORD style, unsigned dpi) {
  using AdjustForDpi = BOOL(WINAPI*)(LPRECT, DWORD, BOOL, DWORD, UINT);
  HMODULE user32 = GetModuleHandleW(L"user32.dll");
  auto adjust = user32 != nullptr ? reinterpret_cast<AdjustForDpi>(reinterpret_cast<void*>(
                                         GetProcAddress(user32, "AdjustWindowRectExForDpi")))
                                   : nullptr;
  if (adjust != nullptr) {
    adjust(&rect, style, FALSE, 0, dpi);
  } else {
    AdjustWindowRect(&rect, style, FALSE);
  }
}

// Creates the window with a client area of width by height, both in unscaled units, and fills it.
// The dpi is known for certain only once the window stands on its monitor, so the size is first
// estimated and then corrected. Without a parent it is a normal window with a minimize button;
// with one it is a popup owned by it. False means that no window exists.
bool create_launcher_window(Launcher& launcher, HWND parent, int width, int height) {
  launcher.dpi = launcher_dpi(parent);
  const DWORD style = parent != nullptr ? (WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_CLIPCHILDREN)
                                        : (WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPCHILDREN);
  RECT rect{0, 0, scale_dip(width, launcher.dpi), scale_dip(height, launcher.dpi)};
  adjust_for_dpi(rect, style, launcher.dpi);
  HWND window = CreateWindowExW(0, L"KestrinLauncher", L"Kestrin", style, CW_USEDEFAULT, CW_USEDEFAULT,
                                rect.right - rect.left, rect.bottom - rect.top, parent, nullptr, launcher.instance,
                                nullptr);
  if (window == nullptr) return false;
  // Must come before build(): the controls made there send WM_COMMAND, WM_NOTIFY and colour
  // messages to the procedure, which needs the Launcher to answer them.
  SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&launcher));
  launcher.window = window;
  place_window(window);
  launcher.dpi = launcher_dpi(window);
  RECT client{};
  RECT frame{};
  GetClientRect(window, &client);
  GetWindowRect(window, &frame);
  // The difference between frame and client is the border as it really is, and the wanted client
  // size is added to it. With a frame 776 wide around a client of 760 and 1140 wanted, the new
  // width is 776 + 1140 - 760 = 1156.
  SetWindowPos(window, nullptr, 0, 0,
               frame.right - frame.left + scale_dip(width, launcher.dpi) - client.right,
               frame.bottom - frame.top + scale_dip(height, launcher.dpi) - client.bottom,
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  // Placed a second time because the correction may have changed the size.
  place_window(window);
  // The variable picks the first tab shown. Its result needs no range check here, as select_tab at
  // the end of build() clamps it to the pages that exist.
  if (const std::optional<std::string> tab = env_value("KSN_LAUNCHER_TAB")) launcher.tab_index = parse_launcher_tab(tab->c_str());
  launcher.build();
  return true;
}

// Finds the colour a themed tab page really has, which no plain system colour gives, by letting
// the tab control draw itself into a bitmap and reading one pixel. The point is in the middle and
// three quarters down, below the captions: for 400 by 200 it is (200, 150). A control that is too
// small or a pixel that cannot be read gives white.
COLORREF sample_tab_colour(HWND tab_control) {
  RECT client{};
  GetClientRect(tab_control, &client);
  const int w = client.right;
  const int h = client.bottom;
  if (w < 8 || h < 8) return RGB(255, 255, 255);
  HDC screen = GetDC(tab_control);
  HDC memory = CreateCompatibleDC(screen);
  HBITMAP bitmap = CreateCompatibleBitmap(screen, w, h);
  HGDIOBJ old = SelectObject(memory, bitmap);
  SendMessageW(tab_control, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(memory), PRF_CLIENT | PRF_ERASEBKGND);
  COLORREF colour = GetPixel(memory, w / 2, h - h / 4);
  SelectObject(memory, old);
  DeleteObject(bitmap);
  DeleteDC(memory);
  ReleaseDC(tab_control, screen);
  return colour == CLR_INVALID ? RGB(255, 255, 255) : colour;
}

// Makes one drop-down list, fills it with the translated labels and files it under the page and in
// options. The height passed to a combo box of this style includes the opened list, hence the 300.
void Launcher::add_combo(TabPage& page, OptionRow row, int x, int y, int width, int list_width) {
  // Taken before the row is added, so it is the index the row will have. The push_back at the end
  // must stay paired with it, or command() would store a value for the wrong setting.
  const int id = ID_OPTION_BASE + static_cast<int>(options.size());
  HWND combo = CreateWindowExW(0, L"COMBOBOX", tr(row.data.label).c_str(),
                               WS_CHILD | WS_VISIBLE | WS_VSCROLL | WS_TABSTOP | CBS_DROPDOWNLIST, x, y, width, dip(300),
                               window, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance, nullptr);
  set_font(combo, fonts.normal);
  for (const std::string& label : row.data.labels) {
    SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(tr(label).c_str()));
  }
  // Selecting from code sends no CBN_SELCHANGE, so filling the lists does not store the settings
  // again.
  SendMessageW(combo, CB_SETCURSEL, static_cast<WPARAM>(row.data.index), 0);
  SendMessageW(combo, CB_SETDROPPEDWIDTH, static_cast<WPARAM>(list_width), 0);
  page.children.push_back(combo);
  row.combo = combo;
  options.push_back(std::move(row));
}

// Works in two passes: the first measures all labels and values in the current language, the
// second creates the controls. The layout takes all label widths and the widest value together, so
// no row can be placed before the last one is measured. Returns the lower edge of the rows, where
// the caller may continue.
int Launcher::add_option_rows(TabPage& page, const std::vector<std::string>& keys, int x, int y, int width,
                              int columns) {
  std::vector<OptionRow> made;
  std::vector<int> label_widths;
  int widest_value = 0;
  for (const std::string& key : keys) {
    OptionRow row{make_option_row(key, root, *host), nullptr};
    label_widths.push_back(text_width(fonts.normal, tr(row.data.label)));
    for (const std::string& label : row.data.labels) widest_value = std::max(widest_value, text_width(fonts.normal, tr(label)));
    made.push_back(std::move(row));
  }
  const OptionLayout layout = layout_option_rows(label_widths, widest_value, x, y, width, columns, dpi);
  for (std::size_t i = 0; i < made.size(); ++i) {
    const OptionRowPlace& place = layout.rows[i];
    HWND label = create_label(window, tr(made[i].data.label), place.label_x, place.label_y, place.label_width,
                              place.label_height, fonts.normal);
    // Centres the label vertically, so that its text lines up with the combo beside it, and ends a
    // text that is too long with dots.
    SetWindowLongPtrW(label, GWL_STYLE, GetWindowLongPtrW(label, GWL_STYLE) | SS_CENTERIMAGE | SS_ENDELLIPSIS);
    page.children.push_back(label);
    // The row is moved away here, so its label had to be read before this.
    add_combo(page, std::move(made[i]), place.combo_x, place.combo_y, place.combo_width, place.list_width);
  }
  return layout.bottom;
}

HWND Launcher::add_button(TabPage& page, const std::wstring& text, int id, int x, int y, int width) {
  HWND button = create_button(window, text, id, x, y, width, dip(30), fonts.normal, false);
  page.children.push_back(button);
  return button;
}

// Throws away all child controls and makes them again from the state in Launcher: root, tab_index,
// found_copies, dpi and the current language. That is how a new language, folder or dpi reaches
// the screen. Control handles kept from before are dead afterwards, and the new check list has no
// window text yet, so callers that already have rows call update_check_text next.
void Launcher::build() {
  while (HWND child = GetWindow(window, GW_CHILD)) DestroyWindow(child);
  pages.clear();
  options.clear();
  // paint, update_buttons and update_check_text test these for null, so they must not keep handles
  // of controls just destroyed while the new ones are being made.
  tab_control = start_button = update_button = found_copy_button = choose_button = check_list = nullptr;
  content_height = -1;
  fonts.create(dpi);
  RECT client{};
  GetClientRect(window, &client);
  const int W = client.right;
  const int H = client.bottom;
  const int M = dip(12);
  HDC dc = GetDC(window);
  // The text height of the normal font drives the height of the header and the place of the status
  // text and buttons, so it is measured in the font just created for this dpi.
  HGDIOBJ old = SelectObject(dc, fonts.normal);
  TEXTMETRICW metrics{};
  GetTextMetricsW(dc, &metrics);
  SelectObject(dc, old);
  ReleaseDC(window, dc);
  line_height = metrics.tmHeight > 0 ? metrics.tmHeight : 16;
  header_height = settings_mode ? 0 : ksn::header_height(line_height, dpi);
  SetWindowTextW(window, settings_mode ? tr("Settings").c_str() : L"Kestrin");
  if (!settings_mode) {
    // The three header buttons get a dummy place and size here. update_buttons, at the end, gives
    // them their real text, width and position or hides them.
    found_copy_button = create_button(window, L"", ID_USE_FOUND_COPY, 0, 0, dip(10), dip(30), fonts.bold, false);
    choose_button = create_button(window, tr("Choose game folder..."), ID_CHOOSE_FOLDER, 0, 0, dip(10), dip(30),
                                  fonts.normal, false);
    update_button = create_button(window, L"", ID_GET_UPDATE, 0, 0, dip(10), dip(30), fonts.bold, false);
    const std::wstring start = tr("Start game");
    // Start game grows with its translation but is at least 160 units wide. Its right edge stays
    // 24 units from the window's edge, and the other header buttons are laid out from its left
    // edge.
    const int C = std::max(dip(160), text_width(fonts.bold, start) + dip(40));
    start_button = create_button(window, start, ID_START_GAME, W - C - dip(24), dip(48), C, dip(48), fonts.bold, true);
    if (!found_copies.empty()) SetWindowTextW(found_copy_button, to_wide(found_copy_text(found_copies.front())).c_str());
    update_icon();
  }
  const int tab_top = settings_mode ? M : header_height + dip(4);
  // The settings window keeps a strip below the tabs for its Close button. In unscaled units, with
  // a client height of 400, the tabs end at 344 and the button reaches from 356 to 386.
  const int tab_bottom = settings_mode ? H - dip(56) : H - M;
  tab_control = CreateWindowExW(0, WC_TABCONTROLW, L"", WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_TABSTOP, M, tab_top,
                                W - 2 * M, tab_bottom - tab_top, window,
                                reinterpret_cast<HMENU>(static_cast<INT_PTR>(ID_TABS)), instance, nullptr);
  set_font(tab_control, fonts.normal);
  SendMessageW(tab_control, TCM_SETPADDING, 0, MAKELPARAM(dip(14), dip(5)));
  std::vector<std::string> captions;
  if (!settings_mode) captions.push_back("Game files");
  for (const char* name : {"General", "Display", "Controls"}) captions.push_back(name);
  for (const std::string& caption : captions) {
    TabPage page{tr(caption), {}};
    TCITEMW item{};
    item.mask = TCIF_TEXT;
    // The tab control copies the text while it handles the message, so the page and its name can
    // be moved into pages afterwards.
    item.pszText = page.name.data();
    // The number of pages so far is the index of the new tab. Tab and page therefore share one
    // index, which select_tab depends on.
    SendMessageW(tab_control, TCM_INSERTITEMW, pages.size(), reinterpret_cast<LPARAM>(&item));
    pages.push_back(std::move(page));
  }
  tab_colour = sample_tab_colour(tab_control);
  RECT area{M, tab_top, W - M, tab_bottom};
  // Turns the outer rectangle of the tab control into the area below its captions. This gives the
  // right height only after the font, the padding and the tabs are set.
  SendMessageW(tab_control, TCM_ADJUSTRECT, FALSE, reinterpret_cast<LPARAM>(&area));
  const int L = area.left + dip(12);
  const int T = area.top + dip(12);
  const int Wc = (area.right - area.left) - dip(24);
  const int Hc = (area.bottom - area.top) - dip(24);
  // Width of one of two columns with a gap of 24 units. In unscaled units, Wc = 700 gives 338, and
  // the second column starts 362 from the left and ends at 700.
  const int J = (Wc - dip(24)) / 2;
  int page_index = 0;
  if (!settings_mode) {
    TabPage& files = pages[page_index++];
    int widest = 0;
    // These are the texts of the buttons made below in the side column. A button added there or
    // renamed has to be changed here too, or its translation may not fit.
    for (const char* text : {"Choose game folder...", "Add English patch...", "Open saves folder", "Delete copy of the game..."}) {
      widest = std::max(widest, text_width(fonts.normal, tr(text)));
    }
    const SideColumn side = game_files_side_column(widest, L, Wc, dpi);
    check_list = CreateWindowExW(0, L"KestrinChecks", L"", WS_CHILD | WS_VISIBLE | WS_VSCROLL, L, T,
                                 Wc - side.width - dip(16), Hc, window,
                                 reinterpret_cast<HMENU>(static_cast<INT_PTR>(ID_CHECK_LIST)), instance, nullptr);
    SetWindowLongPtrW(check_list, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    files.children.push_back(check_list);
    files.children.push_back(create_label(window, tr("Language"), side.x, T, side.width, dip(20), fonts.normal));
    // Has to run before the Language row is made, because it sets english_root and
    // own_copy_english for the current folder. The row is built with what is known now; when the
    // thread's answer differs, WM_LAUNCHER_ENGLISH builds the window again.
    ask_own_copy_english();
    OptionRow lang{make_option_row("lang", root, *host, english_root == root && own_copy_english), nullptr};
    add_combo(files, std::move(lang), side.x, T + dip(22), side.width, side.width);
    const int y1 = T + dip(70);
    const int y2 = y1 + dip(38);
    // The extra 12 units set the lower pair of buttons apart from the upper one: in unscaled units
    // the four stand at T + 70, T + 108, T + 158 and T + 196.
    const int y3 = y2 + dip(12) + dip(38);
    add_button(files, tr("Choose game folder..."), ID_CHOOSE_FOLDER, side.x, y1, side.width);
    add_button(files, tr("Add English patch..."), ID_ADD_PATCH, side.x, y2, side.width);
    add_button(files, tr("Open saves folder"), ID_OPEN_SAVES, side.x, y3, side.width);
    add_button(files, tr("Delete copy of the game..."), ID_DELETE_COPY, side.x, y3 + dip(38), side.width);
  }
  {
    TabPage& general = pages[page_index++];
    const int bottom = add_option_rows(general, general_option_keys(), L, T, J, 1);
    const std::wstring text = settings_mode ? tr("Open saves folder") : tr("Desktop shortcut");
    add_button(general, text, settings_mode ? ID_OPEN_SAVES : ID_SHORTCUTS, L, bottom + dip(12),
               std::max(dip(160), text_width(fonts.normal, text) + dip(28)));
  }
  add_option_rows(pages[page_index++], display_option_keys(), L, T, Wc, 2);
  {
    TabPage& controls = pages[page_index++];
    add_option_rows(controls, controls_option_keys(), L, T, J, 1);
    const int X = L + J + dip(24);
    const std::wstring keys = tr("Controls...");
    const std::wstring pad = tr("Pad mapping...");
    const int bw = std::max(dip(160), std::max(text_width(fonts.normal, keys), text_width(fonts.normal, pad)) + dip(28));
    add_button(controls, keys, ID_CONTROLS, X, T, bw);
    controls.children.push_back(create_label(window, tr("Every key and every pad button of the game."), X, T + dip(34), J,
                                             dip(40), fonts.normal));
    add_button(controls, pad, ID_PAD_MAPPING, X, T + dip(84), bw);
    controls.children.push_back(create_label(window, tr("For a pad the program does not recognise."), X, T + dip(118), J,
                                             dip(40), fonts.normal));
  }
  if (settings_mode) {
    create_button(window, tr("Close"), ID_CLOSE, W - M - dip(110), H - dip(44), dip(110), dip(30), fonts.bold, true);
  }
  // The tab control covers the same area as the page controls. At the bottom of the order, and
  // with WS_CLIPSIBLINGS, it does not paint over them.
  SetWindowPos(tab_control, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  // The controls of all pages exist by now, and this hides those of the other pages. It also keeps
  // the user's tab across a rebuild, as tab_index is not reset.
  select_tab(tab_index);
  update_buttons();
  InvalidateRect(window, nullptr, TRUE);
}

// Shows the controls of one page and hides the others. An index outside the pages is clamped
// first. Setting the tab from code sends no TCN_SELCHANGE, so calling this from WM_NOTIFY does not
// come back here.
void Launcher::select_tab(int index) {
  tab_index = clamp_tab(index, static_cast<int>(pages.size()));
  if (tab_control != nullptr) SendMessageW(tab_control, TCM_SETCURSEL, static_cast<WPARAM>(tab_index), 0);
  for (std::size_t i = 0; i < pages.size(); ++i) {
    for (HWND child : pages[i].children) ShowWindow(child, static_cast<int>(i) == tab_index ? SW_SHOW : SW_HIDE);
  }
}

// Pumps the messages of the whole thread until WM_DESTROY has set closing, or until GetMessageW
// reports WM_QUIT or an error. In the last two cases the window may still exist, which is why both
// callers destroy it afterwards if need be.
void Launcher::run() {
  MSG message;
  while (!closing) {
    const BOOL got = GetMessageW(&message, nullptr, 0, 0);
    if (got == 0 || got == -1) break;
    // Ctrl combinations that change the tab are taken out before IsDialogMessageW, which would use
    // the Tab key to move the focus between controls.
    if (message.message == WM_KEYDOWN && (GetKeyState(VK_CONTROL) & 0x8000) != 0 && !pages.empty() &&
        IsChild(window, message.hwnd)) {
      const std::optional<int> target = tab_key_target(static_cast<int>(message.wParam),
                                                       (GetKeyState(VK_SHIFT) & 0x8000) != 0, tab_index,
                                                       static_cast<int>(pages.size()));
      if (target) {
        select_tab(*target);
        // The control that had the focus may sit on the page just hidden; the tab control is
        // visible on every page.
        SetFocus(tab_control);
        continue;
      }
    }
    // Makes Tab, the arrow keys, Enter and Esc work as in a dialog, though this is an ordinary
    // window. A message it has handled must not be dispatched a second time.
    if (IsDialogMessageW(window, &message)) continue;
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
}

// Brings the header into line with the state: which buttons are shown, their texts and places, and
// whether Start game can be pressed. Call it after a change to checking, rows, found_copies,
// new_version, status_text or downloading; nothing else carries such a change to the buttons.
void Launcher::update_buttons() {
  if (settings_mode || start_button == nullptr) return;
  const bool repair = repair_buttons_wanted(checking, rows);
  SetWindowTextW(choose_button, to_wide(choose_button_text(rows)).c_str());
  const bool show_found = repair && !found_copies.empty();
  const bool show_update = !new_version.empty();
  if (show_update) SetWindowTextW(update_button, to_wide(update_button_text(status_text, new_version)).c_str());
  HWND buttons[] = {found_copy_button, choose_button, update_button};
  const bool visible[] = {show_found, repair, show_update};
  // One entry per button in the order of the array above, with an empty one for a hidden button.
  // The places come back under the same indices, so the arrays must keep the same order.
  std::vector<std::optional<int>> widths;
  for (int i = 0; i < 3; ++i) {
    if (!visible[i]) {
      widths.emplace_back();
      continue;
    }
    wchar_t text[512] = {};
    GetWindowTextW(buttons[i], text, 512);
    widths.emplace_back(text_width(fonts.bold, text));
  }
  RECT start{};
  GetWindowRect(start_button, &start);
  // A rectangle passed as two points: both corners go from screen to client coordinates.
  MapWindowPoints(nullptr, window, reinterpret_cast<POINT*>(&start), 2);
  const auto places = layout_header_buttons(widths, start.left, line_height, dpi);
  for (int i = 0; i < 3; ++i) {
    ShowWindow(buttons[i], visible[i] ? SW_SHOW : SW_HIDE);
    if (places[i]) {
      SetWindowPos(buttons[i], nullptr, places[i]->x, places[i]->y, places[i]->width, places[i]->height,
                   SWP_NOZORDER | SWP_NOACTIVATE);
    }
  }
  EnableWindow(start_button, start_enabled(checking, downloading, rows));
  InvalidateRect(window, nullptr, FALSE);
}

// Replaces the header icon with the game's, or with the program's own when there is no folder or
// the game has none. Both are loaded at the size for the current dpi and belong to the Launcher,
// so the old one is destroyed first.
void Launcher::update_icon() {
  if (header_icon != nullptr) DestroyIcon(header_icon);
  header_icon = nullptr;
  if (!root.empty()) header_icon = load_game_icon(root, dip(48));
  if (header_icon == nullptr) {
    header_icon = static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(1), IMAGE_ICON, dip(48), dip(48), 0));
  }
}

// The list paints itself from rows and does not draw its window text. The text holds the same
// content for programs that ask the window for it. Titles are translated here, while messages were
// already translated when the rows were made.
void Launcher::update_check_text() {
  if (check_list == nullptr) return;
  std::string text;
  for (const CheckRow& row : rows) text += translate(row.title) + ": " + row.message + "\n";
  SetWindowTextW(check_list, to_wide(text).c_str());
  InvalidateRect(check_list, nullptr, TRUE);
}

// Paints everything that is not a control. WM_ERASEBKGND is answered without erasing, so the first
// fill must cover the whole client area or old pixels would remain. The settings window has no
// header and is done after that.
void Launcher::paint(HDC dc, const RECT& client) {
  HBRUSH background = CreateSolidBrush(launcher_background);
  FillRect(dc, &client, background);
  DeleteObject(background);
  if (settings_mode) return;
  SetBkMode(dc, TRANSPARENT);
  if (header_icon != nullptr) DrawIconEx(dc, dip(20), dip(18), header_icon, dip(48), dip(48), 0, nullptr, DI_NORMAL);
  int R = client.right;
  if (start_button != nullptr) {
    RECT start{};
    GetWindowRect(start_button, &start);
    MapWindowPoints(nullptr, window, reinterpret_cast<POINT*>(&start), 2);
    // The left edge of Start game limits the title and the status text, so that they do not run
    // beneath the button.
    R = start.left;
  }
  HGDIOBJ old = SelectObject(dc, fonts.big);
  SetTextColor(dc, launcher_text);
  RECT title{dip(84), dip(10), R - dip(16), dip(50)};
  DrawTextW(dc, L"Kestrin", -1, &title, DT_SINGLELINE | DT_NOPREFIX);
  SelectObject(dc, fonts.normal);
  SetTextColor(dc, launcher_secondary_text);
  const std::wstring version = L"tidewell " + to_wide(program_version());
  RECT version_rect{dip(84), dip(18), client.right - dip(24), dip(40)};
  // Right-aligned by the letters' advances, the last letter's ink may reach a pixel past the
  // rectangle (the "v" of "dev" under Wine); it is not cut off there.
  DrawTextW(dc, version.c_str(), -1, &version_rect, DT_SINGLELINE | DT_RIGHT | DT_NOPREFIX | DT_NOCLIP);
  const HeaderStatus status = header_status(checking, rows);
  // Centres the icon on the first line of the status text: with a line height of 20 in unscaled
  // units it is drawn at 54 + (20 - 16) / 2 = 56.
  draw_status_icon(dc, dip(84), dip(54) + (line_height - dip(16)) / 2, dip(16), status.icon, std::max(1, dip(2)));
  SelectObject(dc, status.bold ? fonts.bold : fonts.normal);
  SetTextColor(dc, launcher_text);
  // Room for two lines and one spare pixel. DT_EDITCONTROL leaves out a line that would show only
  // in part, and what does not fit ends in dots.
  RECT text{dip(108), dip(52) + dip(2), R - dip(16), dip(52) + dip(2) + 2 * line_height + 1};
  DrawTextW(dc, to_wide(status.text).c_str(), -1, &text, DT_WORDBREAK | DT_END_ELLIPSIS | DT_EDITCONTROL | DT_NOPREFIX);
  SelectObject(dc, old);
  RECT line{0, header_height - 1, client.right, header_height};
  HBRUSH separator = CreateSolidBrush(launcher_separator);
  FillRect(dc, &line, separator);
  DeleteObject(separator);
}

// Draws the folder line, the rows and the hint from top to bottom, shifted up by scroll_position.
// The return value is the height of the whole content whatever the scroll position: with a scroll
// of 100 and drawing that ends at y = 500 in an area starting at 0, it is 600. The check list sets
// its scroll bar from that.
int Launcher::paint_checks(HDC dc, const RECT& area, int scroll_position) {
  SetBkMode(dc, TRANSPARENT);
  HGDIOBJ old = SelectObject(dc, fonts.normal);
  SetTextColor(dc, launcher_secondary_text);
  const int l = area.left;
  const int t = area.top;
  const int r = area.right;
  int y = t - scroll_position;
  const std::wstring folder = to_wide(folder_line_text(root));
  RECT line{l, y, r, y + dip(20)};
  DrawTextW(dc, folder.c_str(), -1, &line, DT_SINGLELINE | DT_PATH_ELLIPSIS | DT_NOPREFIX);
  y += dip(28);
  if (checking) {
    RECT checking_line{l, y, r, y + dip(20)};
    DrawTextW(dc, tr("Checking your game folder...").c_str(), -1, &checking_line, DT_SINGLELINE | DT_NOPREFIX);
    y += dip(24);
  }
  for (const CheckRow& row : rows) {
    draw_status_icon(dc, l, y + dip(1), dip(20), row.status, std::max(1, dip(2)));
    SelectObject(dc, fonts.bold);
    SetTextColor(dc, launcher_text);
    RECT title{l + dip(30), y, r, y + dip(22)};
    DrawTextW(dc, tr(row.title).c_str(), -1, &title, DT_SINGLELINE | DT_NOPREFIX);
    SelectObject(dc, fonts.normal);
    SetTextColor(dc, row.status == check_error ? launcher_text : launcher_secondary_text);
    const std::wstring message = to_wide(row.message);
    RECT body{l + dip(30), y + dip(21), r, y + dip(21) + dip(400)};
    // Measures without drawing: DT_CALCRECT sets the bottom edge to the height the wrapped message
    // needs, so the 400 above does not limit it. The next row starts below that edge.
    DrawTextW(dc, message.c_str(), -1, &body, DT_WORDBREAK | DT_NOPREFIX | DT_CALCRECT);
    // The measure narrows the rectangle to the widest line; drawn in that narrower box, Wine wraps
    // again and loses the last characters. The text is drawn in the width it was measured for.
    body.right = r;
    DrawTextW(dc, message.c_str(), -1, &body, DT_WORDBREAK | DT_NOPREFIX);
    y = body.bottom + dip(12);
  }
  // The hint waits for the end of the check; before that, the list is empty merely because no
  // result has come.
  if (!checking && !rows_ready(rows)) {
    SetTextColor(dc, launcher_secondary_text);
    const std::wstring hint = tr("Choose your own decrypted PS Vita copy, or drop its folder here.");
    RECT box{l, y, r, y + dip(200)};
    DrawTextW(dc, hint.c_str(), -1, &box, DT_WORDBREAK | DT_NOPREFIX | DT_CALCRECT);
    box.right = r;
    DrawTextW(dc, hint.c_str(), -1, &box, DT_WORDBREAK | DT_NOPREFIX);
    y = box.bottom + dip(8);
  }
  SelectObject(dc, old);
  return scroll_position + y - t;
}

// Forgets the old result and checks root on a worker thread. The answer comes back as
// WM_LAUNCHER_CHECKED, and until then the window shows that it is checking. It may be called while
// an earlier check is running, as the generation number sorts out the older result.
void Launcher::start_check() {
  if (settings_mode) return;
  checking = true;
  // The rows of the folder checked before are not this folder's; the list starts again at its top.
  rows.clear();
  scroll = 0;
  content_height = -1;
  if (!checks) {
    // The callbacks run on the worker, so they get the window handle by value and no pointer to
    // the Launcher. If the window is gone by then, the post fails and the result is freed.
    HWND target = window;
    checks = std::make_unique<FolderCheckRunner>(
        [copy = game_copy_folder()](const std::string& folder, const CheckRowObserver& observer) {
          return check_with_own_copy(folder, copy, observer);
        },
        detached_thread_starter(),
        [target](std::unique_ptr<CheckResult> result) { return post_owned(target, WM_LAUNCHER_CHECKED, std::move(result)); });
  }
  checks->start(root);
  // Comes after the rows are cleared and checking is set, since both decide which buttons are
  // shown and whether Start game is enabled.
  update_buttons();
  update_check_text();
  if (check_list != nullptr) InvalidateRect(check_list, nullptr, FALSE);
}

// Starts the question for the current folder on a thread, and not again while the folder stays the
// same, because each build() comes through here. Until the answer arrives the copy counts as not
// English.
void Launcher::ask_own_copy_english() {
  if (english_asked && english_root == root) return;
  english_asked = true;
  english_root = root;
  own_copy_english = false;
  if (root.empty()) return;
  HWND target = window;
  const std::string folder = root;
  detached_thread_starter()([target, folder]() {
    try {
      // The folder travels with the answer. Should the user have chosen another one meanwhile, it
      // no longer equals english_root and the answer is dropped.
      post_owned(target, WM_LAUNCHER_ENGLISH, std::make_unique<std::pair<std::string, bool>>(folder, own_copy_is_english(folder)));
    } catch (...) {
    }
  });
}

// Takes the result of a folder flow. An empty text means that there is no new folder, and the old
// one stays. Otherwise everything known about the old folder is dropped, the rebuild is queued,
// because this usually runs inside a button's click, and the check starts at once on the controls
// still there.
void Launcher::use_root(const std::string& folder) {
  if (folder.empty()) {
    // A copy into this folder that was cancelled or failed has left it unfinished: its rows are no
    // longer this folder's.
    if (!root.empty() && holds_unfinished_copy(root)) start_check();
    return;
  }
  root = folder;
  rows.clear();
  found_copies.clear();
  finder_started = false;
  scroll = 0;
  update_icon();
  PostMessageW(window, WM_LAUNCHER_REBUILD, 0, 0);
  start_check();
}

// Looks for copies of the game on a thread and reports them as WM_LAUNCHER_COPIES. The callback is
// copied for the thread, so it must be able to run away from the window's thread. An exception
// must not leave the thread, as it would end the program; the search then just brings no answer.
void Launcher::start_finder() {
  if (finder_started || !host->find_copies) return;
  finder_started = true;
  HWND target = window;
  auto find = host->find_copies;
  detached_thread_starter()([target, find]() {
    try {
      post_owned(target, WM_LAUNCHER_COPIES, std::make_unique<std::vector<std::string>>(find()));
    } catch (...) {
    }
  });
}

// Deletes the program's own copy of the game after a question. The error code keeps exists() from
// throwing, and a folder that cannot be examined counts as absent.
void Launcher::delete_copy() {
  const std::string folder = game_copy_folder();
  std::error_code ec;
  if (folder.empty() || !std::filesystem::exists(path_from_text(folder), ec)) {
    launcher_box(window, translate("There is no copy of the game in the program's own folder."), MB_OK | MB_ICONINFORMATION);
    return;
  }
  const std::string question = translate_format(
      "Delete the copy of the game in:\n{0}\n\nYour saves and settings are kept. You can copy the game again from your "
      "own folder.",
      {folder});
  // No is the default button, so pressing Enter without reading deletes nothing.
  if (launcher_box(window, question, MB_YESNO | MB_DEFBUTTON2 | MB_ICONQUESTION) != IDYES) return;
  // Only the program's own files go; the box names the folder when the player's files stay in it.
  if (const std::string kept = delete_game_copy(folder); !kept.empty()) {
    launcher_box(window, kept, MB_OK | MB_ICONINFORMATION);
  }
  // A setting that points at the deleted copy would name a folder that is gone. Root is then read
  // back from the setting: empty when it was the copy, otherwise the folder that is still set
  // there.
  if (get("root") == folder && host->set) host->set("root", "");
  root = get("root");
  finder_started = false;
  rows.clear();
  update_icon();
  PostMessageW(window, WM_LAUNCHER_REBUILD, 0, 0);
  start_check();
}

// Asks, then downloads and installs on a thread. Progress comes back as WM_LAUNCHER_STATUS and the
// end as WM_LAUNCHER_UPDATED, where an empty message means success.
void Launcher::get_update() {
  if (downloading || new_version.empty()) return;
  const std::string question =
      translate_format("Download and install {0} now? The program restarts when it is done.", {new_version});
  if (launcher_box(window, question, MB_YESNO | MB_ICONQUESTION) != IDYES) return;
  downloading = true;
  status_text = translate("Downloading...");
  update_buttons();
  HWND target = window;
  const std::string tag = new_version;
  // The message and whether the disk was full (then no download page is offered).
  using Outcome = std::pair<std::string, bool>;
  const bool started = detached_thread_starter()([target, tag]() {
    std::string result;
    bool disk_full = false;
    try {
      result = install_update(
          tag,
          [target](const std::string& text) {
            // The callback's result tells the installer whether the text could still be posted; it
            // is false once the window is gone.
            return post_owned(target, WM_LAUNCHER_STATUS, std::make_unique<std::string>(text));
          },
          &disk_full);
    } catch (const std::exception& error) {
      result = error.what();
    } catch (...) {
      result = translate("The update stopped with an unknown error.");
    }
    // Sent after success and after every caught exception alike. downloading is cleared only when
    // this message is handled, so a path without it would leave the update button dead.
    post_owned(target, WM_LAUNCHER_UPDATED, std::make_unique<Outcome>(result, disk_full));
  });
  // No thread, so no message from it: the failure is posted from here and takes the same way
  // through WM_LAUNCHER_UPDATED, which resets the state.
  if (!started) {
    post_owned(target, WM_LAUNCHER_UPDATED, std::make_unique<Outcome>(translate("The download could not be started."), false));
  }
}

// Handles the buttons, the Enter and Esc keys and the combos. The host's callbacks are tested
// before use because the settings window's host needs to supply only get and set.
void Launcher::command(int id, int code) {
  switch (id) {
    case ID_START_GAME:
      // Without a Start button, Enter simply closes the settings window; the values were stored as
      // they were chosen.
      if (settings_mode) {
        DestroyWindow(window);
      } else if (start_button != nullptr && IsWindowEnabled(start_button)) {
        chosen_root = root;
        DestroyWindow(window);
      }
      return;
    case ID_CLOSE:
      DestroyWindow(window);
      return;
    case ID_CHOOSE_FOLDER:
      if (host->choose_folder) use_root(host->choose_folder());
      return;
    case ID_DELETE_COPY:
      delete_copy();
      return;
    case ID_OPEN_SAVES: {
      const std::string folder = default_save_folder();
      std::error_code ec;
      // The saves folder may not exist before the first save, and the shell cannot open a missing
      // folder. An error is not reported here.
      std::filesystem::create_directories(path_from_text(folder), ec);
      ShellExecuteW(window, L"open", to_wide(folder).c_str(), nullptr, nullptr, SW_SHOWNORMAL);
      return;
    }
    case ID_CONTROLS:
      run_controls_dialog(window, instance, *host);
      return;
    case ID_ADD_PATCH:
      // A patch may change the choices in the Language row as well as the check's result, so both
      // are renewed.
      if (host->add_patch && host->add_patch(root)) {
        PostMessageW(window, WM_LAUNCHER_REBUILD, 0, 0);
        start_check();
      }
      return;
    case ID_SHORTCUTS: {
      const std::string message = make_shortcuts(root);
      if (!message.empty()) {
        launcher_box(window, message, MB_OK | MB_ICONWARNING);
      } else {
        launcher_box(window, translate("Kestrin is now on the desktop and in the Start menu."), MB_OK | MB_ICONINFORMATION);
      }
      return;
    }
    case ID_GET_UPDATE:
      get_update();
      return;
    case ID_PAD_MAPPING:
      run_pad_mapping_dialog(window, instance);
      return;
    case ID_USE_FOUND_COPY:
      // The button's caption names the first copy found, so it is the first one that is used.
      if (!found_copies.empty() && host->use_dropped) use_root(host->use_dropped(found_copies.front()));
      return;
    default:
      break;
  }
  // A combo also sends codes for opening, closing and focus; only a new selection stores
  // something.
  if (id >= ID_OPTION_BASE && id < ID_OPTION_BASE + 100 && code == CBN_SELCHANGE) {
    const std::size_t entry = static_cast<std::size_t>(id - ID_OPTION_BASE);
    if (entry >= options.size()) return;
    const LRESULT selection = SendMessageW(options[entry].combo, CB_GETCURSEL, 0, 0);
    const OptionRowData& row = options[entry].data;
    // CB_GETCURSEL gives -1 when nothing is selected.
    if (selection < 0 || static_cast<std::size_t>(selection) >= row.values.size()) return;
    const std::string value = row.values[static_cast<std::size_t>(selection)];
    if (row.key == "lang") {
      if (host->set) host->set("lang", value);
    } else if (row.key == "ui_lang") {
      if (host->set) host->set("ui_lang", value);
      // The language must be switched before the rebuild and the new check, since both translate
      // their texts with the language current at that moment.
      set_ui_language(value);
      PostMessageW(window, WM_LAUNCHER_REBUILD, 0, 0);
      // The rows' messages were translated when they were made: they are made again.
      start_check();
    } else {
      store_setting(row.key, value);
    }
  }
}

// Chooses text and background colours for labels and buttons by position, because the page
// controls are not children of the tab control. One that lies between the top and bottom of the
// tabs gets the tab colour, any other the window's: with tabs from 100 to 500, a label at 120 to
// 140 is on a page and a button at 48 to 96 in the header.
HBRUSH control_colour(Launcher& launcher, HDC dc, HWND control) {
  SetTextColor(dc, launcher_text);
  RECT rect{};
  GetWindowRect(control, &rect);
  MapWindowPoints(nullptr, launcher.window, reinterpret_cast<POINT*>(&rect), 2);
  RECT tabs{};
  if (launcher.tab_control != nullptr) {
    GetWindowRect(launcher.tab_control, &tabs);
    MapWindowPoints(nullptr, launcher.window, reinterpret_cast<POINT*>(&tabs), 2);
  }
  if (rect.top >= tabs.top && rect.bottom <= tabs.bottom) {
    if (launcher.tab_brush == nullptr || launcher.tab_brush_colour != launcher.tab_colour) {
      if (launcher.tab_brush != nullptr) DeleteObject(launcher.tab_brush);
      launcher.tab_brush = CreateSolidBrush(launcher.tab_colour);
      launcher.tab_brush_colour = launcher.tab_colour;
    }
    SetBkColor(dc, launcher.tab_colour);
    return launcher.tab_brush;
  }
  // Made once and kept for the life of the process; the launcher and the settings window share it,
  // so release() must not delete it.
  static HBRUSH background = CreateSolidBrush(launcher_background);
  SetBkColor(dc, launcher_background);
  return background;
}

// Turns window messages into calls on the Launcher. Results from workers are taken into a
// unique_ptr first, so they are freed on every way out, including an exception. Exceptions end
// here in a message box, because they must not pass through Windows into the message loop.
LRESULT CALLBACK launcher_wnd_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  Launcher* launcher = launcher_of(window);
  if (launcher == nullptr) return DefWindowProcW(window, message, wparam, lparam);
  try {
    switch (message) {
      case WM_CLOSE:
        DestroyWindow(window);
        return 0;
      case WM_DESTROY:
        if (launcher_window_now == window) launcher_window_now = nullptr;
        launcher->closing = true;
        if (launcher->checks) launcher->checks->cancel();
        // Wakes GetMessageW, so that run() gets to see closing. WM_QUIT would not do: it could
        // stay in the queue and end the next message loop on this thread, such as the game's.
        PostMessageW(nullptr, WM_NULL, 0, 0);
        return 0;
      case WM_PAINT: {
        PAINTSTRUCT paint;
        HDC dc = BeginPaint(window, &paint);
        RECT client{};
        GetClientRect(window, &client);
        launcher->paint(dc, client);
        EndPaint(window, &paint);
        return 0;
      }
      // Claims that the background is erased, which avoids flicker because paint fills the whole
      // area anyway.
      case WM_ERASEBKGND:
        return 1;
      case WM_NOTIFY: {
        const NMHDR* header = reinterpret_cast<const NMHDR*>(lparam);
        if (header != nullptr && header->hwndFrom == launcher->tab_control && header->code == TCN_SELCHANGE) {
          launcher->select_tab(static_cast<int>(SendMessageW(launcher->tab_control, TCM_GETCURSEL, 0, 0)));
        }
        return 0;
      }
      case WM_COMMAND:
        launcher->command(LOWORD(wparam), HIWORD(wparam));
        return 0;
      case WM_CTLCOLORBTN:
      case WM_CTLCOLORSTATIC:
        return reinterpret_cast<LRESULT>(control_colour(*launcher, reinterpret_cast<HDC>(wparam), reinterpret_cast<HWND>(lparam)));
      case WM_DROPFILES: {
        HDROP drop = reinterpret_cast<HDROP>(wparam);
        std::string path;
        // The index 0xFFFFFFFF asks for the number of files dropped; only the first is used. The
        // length leaves out the closing zero, so a path of 12 characters needs a buffer of 13,
        // which is then cut back to 12.
        if (DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0) > 0) {
          const UINT length = DragQueryFileW(drop, 0, nullptr, 0);
          std::wstring wide(length + 1, L'\0');
          DragQueryFileW(drop, 0, wide.data(), length + 1);
          wide.resize(length);
          path = to_utf8(wide);
        }
        // Frees the drop data as soon as the path is copied, before use_dropped, which may keep
        // the user busy for a while.
        DragFinish(drop);
        if (!launcher->settings_mode && !path.empty() && launcher->host->use_dropped) {
          launcher->use_root(launcher->host->use_dropped(path));
        }
        return 0;
      }
      case WM_DPICHANGED: {
        // A forced dpi does not follow the monitor.
        if (launcher_dpi_forced()) return 0;
        launcher->dpi = HIWORD(wparam);
        const RECT* suggested = reinterpret_cast<const RECT*>(lparam);
        // Windows suggests a rectangle for the new dpi. The resize has to come before build(),
        // which lays out the controls from the client size.
        SetWindowPos(window, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                     suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
        launcher->update_icon();
        launcher->build();
        launcher->update_check_text();
        return 0;
      }
      case WM_LAUNCHER_REBUILD:
        launcher->build();
        launcher->update_check_text();
        return 0;
      case WM_LAUNCHER_CHECKED: {
        std::unique_ptr<CheckResult> result(reinterpret_cast<CheckResult*>(lparam));
        // A result with an older generation belongs to a check that has since been replaced. Using
        // it would show the rows of another folder and could enable Start game for the wrong one.
        if (launcher->checks && result->generation == launcher->checks->generation()) {
          launcher->checking = false;
          launcher->rows = std::move(result->rows);
          launcher->content_height = -1;
          launcher->update_check_text();
          launcher->update_buttons();
          if (!rows_ready(launcher->rows)) {
            // What is wrong, and how to mend it, is on the Game files tab.
            launcher->select_tab(0);
            launcher->start_finder();
          }
        }
        return 0;
      }
      case WM_LAUNCHER_ENGLISH: {
        std::unique_ptr<std::pair<std::string, bool>> answer(reinterpret_cast<std::pair<std::string, bool>*>(lparam));
        // Builds again only when the answer changes what the Language row was made with. A
        // needless rebuild would close an open list and lose the focus.
        if (answer->first == launcher->english_root && answer->second != launcher->own_copy_english) {
          launcher->own_copy_english = answer->second;
          launcher->build();
          launcher->update_check_text();
        }
        return 0;
      }
      case WM_LAUNCHER_NEW_VERSION: {
        std::unique_ptr<std::string> tag(reinterpret_cast<std::string*>(lparam));
        launcher->new_version = *tag;
        launcher->update_buttons();
        return 0;
      }
      case WM_LAUNCHER_COPIES: {
        std::unique_ptr<std::vector<std::string>> copies(reinterpret_cast<std::vector<std::string>*>(lparam));
        // Copies found after the user has taken a good folder are no longer wanted.
        if (!copies->empty() && !rows_ready(launcher->rows)) {
          launcher->found_copies = std::move(*copies);
          launcher->build();
          launcher->update_check_text();
        }
        return 0;
      }
      case WM_LAUNCHER_STATUS: {
        std::unique_ptr<std::string> text(reinterpret_cast<std::string*>(lparam));
        launcher->status_text = *text;
        launcher->update_buttons();
        return 0;
      }
      case WM_LAUNCHER_UPDATED: {
        std::unique_ptr<std::pair<std::string, bool>> outcome(reinterpret_cast<std::pair<std::string, bool>*>(lparam));
        const std::string& result = outcome->first;
        launcher->downloading = false;
        launcher->status_text.clear();
        if (!result.empty()) {
          // The state is reset and shown before the box opens, because the box runs its own
          // message loop and the window behind it keeps painting.
          launcher->update_buttons();
          // A download by hand would meet the same full disk.
          if (outcome->second) {
            launcher_box(window, result, MB_OK | MB_ICONWARNING);
          } else if (launcher_box(window, result + "\n\n" + translate("Open the download page instead?"),
                                  MB_YESNO | MB_ICONWARNING) == IDYES) {
            open_download_page(window, latest_release_page(update_hosts()));
          }
          return 0;
        }
        if (!restart_program()) {
          launcher_box(window, translate("The update is installed. Start the program again to use it."),
                       MB_OK | MB_ICONINFORMATION);
        }
        // The window closes whether or not the restart worked. chosen_root is still empty, so
        // run_launcher returns no folder and the old program does not start the game after an
        // update.
        DestroyWindow(window);
        return 0;
      }
      default:
        break;
    }
  } catch (const std::exception& error) {
    launcher_box(window, error.what(), MB_OK | MB_ICONERROR);
    return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

// The check list paints in a bitmap and copies it over in one step, so scrolling does not flicker.
// The position is kept in Launcher::scroll, where a new check can reset it; the scroll bar only
// mirrors it.
LRESULT CALLBACK check_list_wnd_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  Launcher* launcher = launcher_of(window);
  switch (message) {
    case WM_ERASEBKGND:
      return 1;
    case WM_SIZE:
      // The rows wrap at the list's width, so a new width (the scroll bar shown or hidden by the
      // paint below) moves words across the whole list, not only in the strip that changed.
      InvalidateRect(window, nullptr, FALSE);
      return DefWindowProcW(window, message, wparam, lparam);
    case WM_PAINT: {
      PAINTSTRUCT paint;
      HDC dc = BeginPaint(window, &paint);
      RECT client{};
      GetClientRect(window, &client);
      // At least one pixel each way, so that a usable bitmap can be made even for an empty client
      // area.
      const int w = std::max<int>(1, client.right);
      const int h = std::max<int>(1, client.bottom);
      HDC memory = CreateCompatibleDC(dc);
      HBITMAP bitmap = CreateCompatibleBitmap(dc, w, h);
      HGDIOBJ old = SelectObject(memory, bitmap);
      HBRUSH fill = CreateSolidBrush(launcher != nullptr ? launcher->tab_colour : RGB(255, 255, 255));
      RECT all{0, 0, w, h};
      FillRect(memory, &all, fill);
      DeleteObject(fill);
      if (launcher != nullptr) {
        RECT area{0, 0, client.right - launcher->dip(4), client.bottom};
        const int height = launcher->paint_checks(memory, area, launcher->scroll);
        // The scroll bar is set only when the height has changed. Setting it may show or hide the
        // bar, which changes the width and causes another paint; that repetition ends once the
        // height stays the same.
        if (height != launcher->content_height) {
          launcher->content_height = height;
          launcher->scroll = std::clamp(launcher->scroll, 0, std::max(height - h, 0));
          // The range ends at height - 1 and the page is the visible height. For 600 pixels of
          // content in a window of 400 that is 0 to 599 with a page of 400, so the last position
          // is 200. Content that fits hides the bar.
          SCROLLINFO info{sizeof(info), SIF_RANGE | SIF_PAGE | SIF_POS, 0, std::max(height - 1, 0),
                          static_cast<UINT>(h), launcher->scroll, 0};
          SetScrollInfo(window, SB_VERT, &info, TRUE);
        }
      }
      BitBlt(dc, 0, 0, w, h, memory, 0, 0, SRCCOPY);
      SelectObject(memory, old);
      DeleteObject(bitmap);
      DeleteDC(memory);
      EndPaint(window, &paint);
      return 0;
    }
    case WM_VSCROLL:
    case WM_MOUSEWHEEL: {
      if (launcher == nullptr) return 0;
      SCROLLINFO info{};
      info.cbSize = sizeof(info);
      info.fMask = SIF_ALL;
      GetScrollInfo(window, SB_VERT, &info);
      int position = launcher->scroll;
      if (message == WM_MOUSEWHEEL) {
        // One notch of the wheel is 120 and moves 40 units; turning it up is positive and scrolls
        // back. Two notches down, -240, move 80 units forward.
        position -= launcher->dip(40) * GET_WHEEL_DELTA_WPARAM(wparam) / 120;
      } else {
        switch (LOWORD(wparam)) {
          case SB_LINEUP: position -= launcher->dip(20); break;
          case SB_LINEDOWN: position += launcher->dip(20); break;
          case SB_PAGEUP: position -= static_cast<int>(info.nPage); break;
          case SB_PAGEDOWN: position += static_cast<int>(info.nPage); break;
          case SB_THUMBTRACK:
          // Taken from the scroll information, because the position in wparam has just 16 bits.
          case SB_THUMBPOSITION: position = info.nTrackPos; break;
          default: break;
        }
      }
      // The largest position at which the last page is still full: 599 - 400 + 1 = 200 in the case
      // above.
      const int upper = std::max(info.nMax - static_cast<int>(info.nPage) + 1, 0);
      launcher->scroll = std::clamp(position, 0, upper);
      SetScrollPos(window, SB_VERT, launcher->scroll, TRUE);
      InvalidateRect(window, nullptr, FALSE);
      return 0;
    }
    default:
      return DefWindowProcW(window, message, wparam, lparam);
  }
}

// Makes the calling thread's windows follow the dpi of their monitor. It has to run before the
// window is created, since a window takes its dpi awareness from the thread at creation. Where the
// function is missing, nothing changes.
void set_per_monitor_awareness() {
  HMODULE user32 = GetModuleHandleW(L"user32.dll");
  if (user32 == nullptr) return;
  using SetContext = HANDLE(WINAPI*)(HANDLE);
  auto set = reinterpret_cast<SetContext>(reinterpret_cast<void*>(GetProcAddress(user32, "SetThreadDpiAwarenessContext")));
  if (set != nullptr) set(reinterpret_cast<HANDLE>(static_cast<INT_PTR>(-4)));
}

// Frees what the Launcher owns beyond its C++ members. The window must be destroyed before,
// because its controls use the fonts and the brush.
void release(Launcher& launcher) {
  launcher.checks.reset();
  launcher.fonts.release();
  if (launcher.header_icon != nullptr) DestroyIcon(launcher.header_icon);
  launcher.header_icon = nullptr;
  // release runs after the window is destroyed, so no window still shows these.
  for (HICON& icon : launcher.window_icons) {
    if (icon != nullptr) DestroyIcon(icon);
    icon = nullptr;
  }
  if (launcher.tab_brush != nullptr) DeleteObject(launcher.tab_brush);
  launcher.tab_brush = nullptr;
}

}  // namespace

std::string run_launcher(HINSTANCE instance, const std::string& root, LauncherHost& host) {
  set_per_monitor_awareness();
  register_launcher_classes(instance);
  Launcher launcher;
  launcher.instance = instance;
  launcher.host = &host;
  launcher.root = root;
  // Without a window the result is the same as when the user closes it: no folder, no game.
  if (!create_launcher_window(launcher, nullptr, 760, 520)) return {};
  launcher_window_now = launcher.window;
  if (!root.empty()) {
    launcher.window_icons[0] = load_game_icon(root, GetSystemMetrics(SM_CXICON));
    launcher.window_icons[1] = load_game_icon(root, GetSystemMetrics(SM_CXSMICON));
    if (launcher.window_icons[0] != nullptr) {
      SendMessageW(launcher.window, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(launcher.window_icons[0]));
    }
    if (launcher.window_icons[1] != nullptr) {
      SendMessageW(launcher.window, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(launcher.window_icons[1]));
    }
  }
  DragAcceptFiles(launcher.window, TRUE);
  // Every value but "off" allows the search for a new version, an unset one included. The thread
  // knows only the window handle and may outlive the Launcher. A failed request stays silent, and
  // the update button simply does not appear.
  if (launcher.get("updates") != "off") {
    HWND target = launcher.window;
    detached_thread_starter()([target]() {
      try {
        const std::string tag = fetch_latest_tag();
        if (is_newer_version(tag) && IsWindow(target)) {
          post_owned(target, WM_LAUNCHER_NEW_VERSION, std::make_unique<std::string>(tag));
        }
      } catch (...) {
      }
    });
  }
  // Started before the window is shown, so that its first picture already says that the folder is
  // being checked.
  launcher.start_check();
  show_launcher_window(launcher.window);
  launcher.run();
  // run() can end with the window still open. It has to be destroyed while the Launcher is alive
  // and before release(), as WM_DESTROY still uses both the Launcher and its checks.
  if (IsWindow(launcher.window)) DestroyWindow(launcher.window);
  launcher_window_now = nullptr;
  release(launcher);
  return launcher.chosen_root;
}

HWND current_launcher_window() { return launcher_window_now; }

void run_settings_window(HWND game_window, HINSTANCE instance, LauncherHost& host) {
  register_launcher_classes(instance);
  Launcher launcher;
  launcher.instance = instance;
  launcher.host = &host;
  launcher.settings_mode = true;
  // Returns before the game window is disabled, so a failure here leaves the game usable.
  if (!create_launcher_window(launcher, game_window, 700, 400)) return;
  // The settings window is no system dialog, so nothing disables the game window for it. Every way
  // out after this line must enable it again.
  if (game_window != nullptr) EnableWindow(game_window, FALSE);
  show_launcher_window(launcher.window);
  launcher.run();
  if (IsWindow(launcher.window)) DestroyWindow(launcher.window);
  if (game_window != nullptr) {
    // A disabled window cannot be activated, so the game window is enabled first and then brought
    // to the front; otherwise another program's window could end up there after the settings
    // close.
    EnableWindow(game_window, TRUE);
    SetForegroundWindow(game_window);
  }
  release(launcher);
}

}  // namespace ksn
