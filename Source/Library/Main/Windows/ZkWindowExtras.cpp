// ZkWindowExtras: optional decorations of the main window that a program asks for before or
// after start-up: a menu bar built from a list (with its callbacks, enabling and checking,
// and the full-screen menu that opens at the top of the screen), a tool bar with bitmap
// buttons, a window shape cut from an image, a layered window that shows the screen with
// its transparent colour see-through, the queue of dropped files, the image shown while the
// window is inactive, the end-of-session callback and drawing into a window of the program.
// Depends on: the window state and layer (styles, refit, cursor), the system API table, the
// image loaders (DIBs, base images), the graphics core (screen image lock, Graphs, draw
// settings, dispatch of the dialog-box mode), ZkWindowExtrasCalc (the pure parts).
#define ZK_THIS_FILE "..\\..\\..\\..\\..\\Source\\Library\\Main\\Windows\\ZkWindowExtras.cpp"

#include "ZkWindow.h"

#include <commctrl.h>

#include <cstring>

#include "Morvane.h"
#include "ZkBaseImage.h"
#include "ZkBaseImageDIB.h"
#include "ZkBaseImageLoad.h"
#include "ZkChar.h"
#include "ZkCodeStr.h"
#include "ZkColorConvert.h"
#include "ZkGraphics.h"
#include "ZkGraphicsDraw.h"
#include "ZkGraphicsGraph.h"
#include "ZkGraphicsHw.h"
#include "ZkGraphicsLoad.h"
#include "ZkInput.h"
#include "ZkLog.h"
#include "ZkMemory.h"
#include "ZkSystem.h"
#include "ZkSystemCore.h"
#include "ZkWinAPI.h"
#include "ZkWindowExtrasCalc.h"

namespace {

// Deepest level of a menu list (the bar, drop-downs and their sub-menus).
constexpr int kMenuDepthLimit = 16;

// The inactive-screen image and whether it is being drawn.
BaseImage g_inactiveImage = {};
// Set to 1 once LoadBaseImage has succeeded and back to 0 after the pixels are freed, so a
// structure that was never filled, or whose load failed, does not reach FreeBaseImagePixels.
int g_inactiveImageSet = 0;
// Guards DrawInactiveScreenImage against being entered again while it draws; other code reads it
// through IsDrawingInactiveScreenImage.
int g_drawingInactiveImage = 0;

HWND Window() { return MainWindowHandle(); }

// The library's window exists and is the library's to change: between the start and the
// end. (The window handle outlives the window, as a setting of user-window mode.)
bool WindowLive() {
  const WindowState& s = g_WindowState;
  // Start-up counts as live too, so settings made while the library is still starting reach the
  // window that already exists. With both run flags at 0 the handle is left alone even if it is
  // not null.
  return s.mainWindow != nullptr && !s.windowDestroyed &&
         (g_LibraryRunState.started != 0 || g_LibraryRunState.startingUp != 0);
}

// A char text (the library's char format) as UTF-16 in `out` (`units` units with the
// terminator); -1 when it does not fit.
int CharTextToUtf16(const char* text, ZkWChar* out, int units) {
  // The capacity is handed over in bytes, two for each UTF-16 unit. After a -1 the buffer may hold
  // part of the text, so a caller must test the result before using it.
  const int32_t bytes = ConvertCodeString(text, -1, CharCode_CharFormat(), out, uint64_t(units) * 2, TCF_UTF16LE);
  if (bytes <= 0) return -1;
  // A text cut short to fit is refused, not shown cut.
  return ConvertCodeString(text, -1, CharCode_CharFormat(), nullptr, 0, TCF_UTF16LE) == bytes ? 0 : -1;
}

// A UTF-16 text in the char format: bytes written with the terminator, or with a null
// buffer the bytes needed; -1 when it does not fit.
int Utf16ToCharText(const ZkWChar* text, char* buffer, int capacity) {
  // The size is asked for first, so a buffer that is too small is refused before anything is
  // written to it.
  const int32_t needed = ConvertCodeString(text, -1, TCF_UTF16LE, nullptr, 0, CharCode_CharFormat());
  if (needed <= 0) return -1;
  if (buffer == nullptr) return needed;
  if (capacity < needed) return -1;
  return ConvertCodeString(text, -1, TCF_UTF16LE, buffer, uint64_t(capacity), CharCode_CharFormat());
}

// A char-format file name in the wchar_t format (heap block, freed by the caller); null on
// failure.
ZkWChar* WidenFileName(const char* name) {
  const int32_t from = CharCode_CharFormat(), to = CharCode_WideFormat();
  const int32_t bytes = ConvertCodeString(name, -1, from, nullptr, 0, to);
  if (bytes <= 0) return nullptr;
  ZkWChar* out = static_cast<ZkWChar*>(ZK_ALLOC(size_t(bytes)));
  // If the second pass fails the block is freed here, so a null result leaves the caller nothing
  // to free.
  if (out != nullptr && ConvertCodeString(name, -1, from, out, uint64_t(bytes), to) <= 0) {
    MemFree(out);
    return nullptr;
  }
  return out;
}

// ---------------------------------------------------------------------------------------
// Menu

// Reads the item at `position`: 0, 1 for a separator, -1 on failure. `name` gets the name
// (MENU_NAME_UNITS units).
int QueryMenuItemInfo(HMENU menu, int position, MENUITEMINFOW* info, ZkWChar* name) {
  // The type is queried alone, without a text buffer, so a separator is recognised before any name
  // is asked for. `name` is not written in that case.
  std::memset(info, 0, sizeof(*info));
  info->cbSize = sizeof(*info);
  info->fMask = MIIM_TYPE;
  if (!WinAPI_GetMenuItemInfo(menu, UINT(position), TRUE, info)) return -1;
  if (info->fType & MFT_SEPARATOR) return 1;
  // The first query has written into the structure, so it is cleared and set up again before the
  // second one with its wider mask.
  std::memset(info, 0, sizeof(*info));
  info->cbSize = sizeof(*info);
  info->fMask = MIIM_STATE | MIIM_ID | MIIM_SUBMENU | MIIM_TYPE;
  info->dwTypeData = reinterpret_cast<LPWSTR>(name);
  info->cch = MENU_NAME_UNITS;
  // The name is emptied beforehand for an item without text, and the last unit is forced to 0
  // afterwards, so the result is terminated even when the system cuts a long name.
  name[0] = 0;
  if (!WinAPI_GetMenuItemInfo(menu, UINT(position), TRUE, info)) return -1;
  name[MENU_NAME_UNITS - 1] = 0;
  return 0;
}

// Walks the menu depth first and appends to the flat table s.menuItems, a parent before the items
// of its sub-menu: a bar File(1) holding Open(2), followed by Help(3), gives 1, 2, 3. The caller
// resets menuItemCount first, because the walk only appends.
int WalkMenu(HMENU menu, int depth) {
  WindowState& s = g_WindowState;
  const int count = g_SystemApi.GetMenuItemCount(menu);
  if (count < 0) return -1;
  for (int position = 0; position < count; position++) {
    MENUITEMINFOW info;
    ZkWChar name[MENU_NAME_UNITS];
    const int kind = QueryMenuItemInfo(menu, position, &info, name);
    if (kind < 0) return -1;
    // A separator gets no entry but still uses up a position, so the positions stored for later
    // items match the by-position calls made with them.
    if (kind == 1) continue;
    // Items past the limit are left out while the walk goes on and still returns 0. They stay
    // visible in the menu, but FindMenuItem does not know them.
    if (s.menuItemCount < MENU_ITEM_LIMIT) {
      MenuItemEntry& entry = s.menuItems[s.menuItemCount++];
      entry.menu = menu;
      entry.position = uint16_t(position);
      // The narrowing loses nothing for a menu made by SetWindowMenuItems, which refuses ids
      // outside 0 to 0xFFFF.
      entry.id = uint16_t(info.wID);
      std::memcpy(entry.name, name, sizeof(entry.name));
    }
    if (info.hSubMenu != nullptr && depth < kMenuDepthLimit && WalkMenu(info.hSubMenu, depth + 1) < 0) return -1;
  }
  return 0;
}

// Linear search in table order, so of two items with the same id the first one wins and a parent
// comes before its children. The pointer is into s.menuItems and goes stale when the table is
// rebuilt or the menu dropped.
const MenuItemEntry* FindMenuItem(int id) {
  const WindowState& s = g_WindowState;
  if (!s.menuInUse || s.menuHandle == nullptr) return nullptr;
  for (int i = 0; i < s.menuItemCount; i++) {
    if (s.menuItems[i].id == id) return &s.menuItems[i];
  }
  return nullptr;
}

void InsertItem(HMENU menu, const WindowMenuItem& item, const ZkWChar* name, HMENU subMenu) {
  MENUITEMINFOW info = {};
  info.cbSize = sizeof(info);
  // An empty name makes a separator; its id and sub-menu are not passed on.
  if (name[0] == 0) {
    info.fMask = MIIM_FTYPE;
    info.fType = MFT_SEPARATOR;
  } else {
    // Once inserted, the sub-menu belongs to its parent menu and is destroyed along with it.
    info.fMask = MIIM_ID | MIIM_STRING | MIIM_FTYPE | (subMenu != nullptr ? MIIM_SUBMENU : 0);
    info.fType = MFT_STRING;
    info.wID = UINT(item.id);
    info.dwTypeData = const_cast<LPWSTR>(reinterpret_cast<LPCWSTR>(name));
    info.hSubMenu = subMenu;
  }
  // The current item count used as a position means "after the last item", so items keep the order
  // of the list.
  g_SystemApi.InsertMenuItemW(menu, UINT(g_SystemApi.GetMenuItemCount(menu)), TRUE, &info);
}

// The menu of a checked list; null when the system refuses a menu.
HMENU BuildMenu(const WindowMenuItem* items, int count) {
  // stack[d] is the menu that items of depth d go into at the moment. The depths index it
  // unchecked, so the list must have passed CheckMenuItemTree first.
  HMENU stack[kMenuDepthLimit + 1] = {};
  stack[0] = g_SystemApi.CreateMenu();
  if (stack[0] == nullptr) return nullptr;
  for (int i = 0; i < count; i++) {
    const WindowMenuItem& item = items[i];
    ZkWChar name[MENU_NAME_UNITS] = {};
    if (item.name != nullptr) CharTextToUtf16(item.name, name, MENU_NAME_UNITS);
    HMENU subMenu = nullptr;
    // An item owns a sub-menu when the next item is one level deeper. With depths 0, 1, 1, 0 the
    // first item opens stack[1], the next two go into it, and the last returns to stack[0]. The
    // sub-menu is created before the item because InsertItem needs its handle.
    if (i + 1 < count && items[i + 1].depth == item.depth + 1) {
      subMenu = g_SystemApi.CreateMenu();
      if (subMenu == nullptr) {
        // Destroying the bar also destroys the sub-menus already inserted below it.
        g_SystemApi.DestroyMenu(stack[0]);
        return nullptr;
      }
      stack[item.depth + 1] = subMenu;
    }
    InsertItem(stack[item.depth], item, name, subMenu);
  }
  return stack[0];
}

// Attaches or detaches the menu and remembers it.
void SetMenuAttached(int attach) {
  // The menuAttached flag makes repeated calls do nothing, which matters because
  // UpdateFullscreenMenu asks for the same state again and again. The caller must have checked
  // WindowLive.
  WindowState& s = g_WindowState;
  if (attach && !s.menuAttached) {
    g_SystemApi.SetMenu(Window(), static_cast<HMENU>(s.menuHandle));
    s.menuAttached = 1;
  } else if (!attach && s.menuAttached) {
    g_SystemApi.SetMenu(Window(), nullptr);
    s.menuAttached = 0;
  }
}

void DropMenu() {
  WindowState& s = g_WindowState;
  // The menu comes off the window before it is destroyed, so the window does not keep a dead
  // handle. The callbacks, menuHidden and menuAlwaysShown are left as they are and apply to the
  // next menu.
  if (WindowLive()) SetMenuAttached(0);
  if (s.menuHandle != nullptr) g_SystemApi.DestroyMenu(static_cast<HMENU>(s.menuHandle));
  s.menuHandle = nullptr;
  s.menuInUse = 0;
  s.menuAttached = 0;
  s.menuDisplayState = 0;
  s.menuItemCount = 0;
  s.selectedMenuCount = 0;
}

// The current state bits of an item; -1 for an unknown id.
int MenuItemState(int id) {
  // The state is read from the system through the entry's menu and position; the table itself
  // keeps no state bits.
  const MenuItemEntry* entry = FindMenuItem(id);
  if (entry == nullptr) return -1;
  MENUITEMINFOW info = {};
  info.cbSize = sizeof(info);
  info.fMask = MIIM_STATE;
  if (!WinAPI_GetMenuItemInfo(static_cast<HMENU>(entry->menu), entry->position, TRUE, &info)) return -1;
  return int(info.fState);
}

// Reads the present state, changes just `bits` and writes it back, so the other bits survive.
// Disabling a checked item (MFS_CHECKED, 8) with MFS_DISABLED (3) gives 0xB, and enabling it again
// gives 8.
int ChangeMenuItemState(int id, UINT bits, int set) {
  const MenuItemEntry* entry = FindMenuItem(id);
  const int state = MenuItemState(id);
  if (entry == nullptr || state < 0) return -1;
  MENUITEMINFOW info = {};
  info.cbSize = sizeof(info);
  info.fMask = MIIM_STATE;
  info.fState = set ? (UINT(state) | bits) : (UINT(state) & ~bits);
  if (!g_SystemApi.SetMenuItemInfoW(static_cast<HMENU>(entry->menu), entry->position, TRUE, &info)) return -1;
  // The system does not repaint the bar by itself after such a change, so it is redrawn here when
  // the menu is on the window.
  if (g_WindowState.menuAttached) g_SystemApi.DrawMenuBar(Window());
  return 0;
}

// ---------------------------------------------------------------------------------------
// Tool bar

void DeleteToolBarBitmap() {
  WindowState& s = g_WindowState;
  // The field is set to null after the delete, so the function can be called again or without a
  // bitmap.
  if (s.toolBarBitmap != nullptr) g_SystemApi.DeleteObject(static_cast<HBITMAP>(s.toolBarBitmap));
  s.toolBarBitmap = nullptr;
}

// A picture file as a DIB section through the image layer's DIB hand-over: top-down, 8-bit
// with the image's palette for an 8-bit image, else 24-bit.
HBITMAP LoadPictureAsDIB(const ZkWChar* fileName) {
  return static_cast<HBITMAP>(LoadDIBFromImageFile(fileName, 0, nullptr));
}

// The bitmap resource `id` of the resource module (else the program) as a DIB section of
// the same hand-over, or null. The resource is a DIB without its file header: the info
// header, the three masks of a bit-field DIB whose header is 40 bytes, the colour table
// (biClrUsed entries, or 2^bits for 8 bits or less when biClrUsed is 0), then the pixels
// (biSizeImage bytes of codes when run-length coded).
HBITMAP LoadBitmapResource(int id) {
  const WindowState& s = g_WindowState;
  HMODULE module = static_cast<HMODULE>(s.resourceModule != nullptr ? s.resourceModule : s.moduleInstance);
  HRSRC found = g_SystemApi.FindResourceW(module, MAKEINTRESOURCEW(id), MAKEINTRESOURCEW(2));
  if (found == nullptr) return nullptr;
  const uint64_t size = g_SystemApi.SizeofResource(module, found);
  HGLOBAL loaded = g_SystemApi.LoadResource(module, found);
  const uint8_t* data = loaded != nullptr ? static_cast<const uint8_t*>(g_SystemApi.LockResource(loaded)) : nullptr;
  if (data == nullptr || size < sizeof(BITMAPINFOHEADER)) return nullptr;
  // The resource's header decides where its pixels are: every length it gives is checked
  // against the resource's own size before GDI reads any of it.
  BITMAPINFOHEADER header;
  // The header is copied out, so reading its fields does not depend on how the resource data is
  // aligned.
  std::memcpy(&header, data, sizeof(header));
  const uint32_t bits = header.biBitCount, compression = header.biCompression;
  // A negative height means top-down rows and is allowed. INT32_MIN is refused because its
  // positive counterpart does not fit in 32 bits.
  if (header.biSize < sizeof(BITMAPINFOHEADER) || header.biSize > size || header.biWidth <= 0 ||
      header.biHeight == 0 || header.biHeight == LONG(INT32_MIN) || header.biPlanes != 1) {
    return nullptr;
  }
  if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32) return nullptr;
  const bool runs = compression == BI_RLE8 || compression == BI_RLE4;
  // Each run-length coding goes with one depth: BI_RLE8 with 8 bits, BI_RLE4 with 4.
  if (compression == BI_RLE8 ? bits != 8 : compression == BI_RLE4 ? bits != 4 : false) return nullptr;
  if (compression != BI_RGB && compression != BI_BITFIELDS && !runs) return nullptr;
  if (runs && header.biHeight < 0) return nullptr;  // run-length codes run bottom-up only
  // Three masks of 4 bytes follow a 40-byte header. A longer header holds the masks inside itself,
  // so nothing is added for it.
  const uint64_t masks = compression == BI_BITFIELDS && header.biSize == sizeof(BITMAPINFOHEADER) ? 12 : 0;
  // An 8-bit DIB with biClrUsed 0 has 256 entries, so its pixels start at 40 + 0 + 4 * 256 = 1064.
  // A 24-bit one without a table starts at 40. Deeper formats may still carry a table, and its
  // bytes are skipped as well.
  const uint64_t entries = header.biClrUsed != 0 ? header.biClrUsed : bits <= 8 ? uint64_t(1) << bits : 0;
  if (bits <= 8 && entries > (uint64_t(1) << bits)) return nullptr;
  // The sum is made in 64 bits, so a huge biClrUsed cannot wrap round to a small offset that
  // passes the test below.
  const uint64_t offset = uint64_t(header.biSize) + masks + 4 * entries;
  if (offset > size) return nullptr;
  // The height is widened before it is negated, so the negation cannot overflow.
  const uint64_t height = header.biHeight < 0 ? uint64_t(-int64_t(header.biHeight)) : uint64_t(header.biHeight);
  const uint64_t pixelBytes = runs ? header.biSizeImage : DibRowBytes(header.biWidth, int(bits)) * height;
  // offset <= size is known here, so the subtraction cannot go below 0. The test for 0 also
  // refuses run-length data whose header gives no biSizeImage.
  if (pixelBytes == 0 || pixelBytes > size - offset) return nullptr;
  return static_cast<HBITMAP>(CreateDIBGraph(data, data + offset, 0, nullptr));
}

int ToolBarFailure() {
  AppendLogTextUTF16LE(ZK_W("ツールバーのボタン用のビットマップファイルの読み込みに失敗しました\n"));
  return -1;
}

void RemoveToolBarWindow() {
  WindowState& s = g_WindowState;
  // The message is sent, not posted, so it has been handled before the bitmap that the buttons
  // draw from is deleted below.
  if (s.toolBarWindow != nullptr) WinAPI_SendMessage(static_cast<HWND>(s.toolBarWindow), WM_CLOSE, 0, 0);
  s.toolBarWindow = nullptr;
  DeleteToolBarBitmap();
  s.toolBarPresent = 0;
  s.toolBarButtonCount = 0;
}

BYTE ToolBarStateBits(int state) {
  // The program's state codes: 1 is pressed in, 2 is disabled, anything else is enabled and not
  // pressed. GetToolBarButtonState translates the other way.
  switch (state) {
    case 1: return TBSTATE_ENABLED | TBSTATE_CHECKED;
    case 2: return 0;
    default: return TBSTATE_ENABLED;
  }
}

// ---------------------------------------------------------------------------------------
// Layered window

int CaptionHeight(HWND window) {
  // WS_CAPTION consists of two bits, one of them WS_BORDER, so the whole mask is compared; a
  // window with just a border has no caption height.
  return (WinAPI_GetWindowLongPtr(window, GWL_STYLE) & WS_CAPTION) == WS_CAPTION ? g_WindowState.frameTop : 0;
}

// The sizes go back to 0 with the bitmap, so no stale size is left for UpdateLayeredWindowImage to
// compare with.
void DeleteLayeredBitmap() {
  WindowState& s = g_WindowState;
  if (s.layeredBitmap != nullptr) g_SystemApi.DeleteObject(static_cast<HBITMAP>(s.layeredBitmap));
  s.layeredBitmap = nullptr;
  s.layeredPixels = nullptr;
  s.layeredWidth = s.layeredHeight = s.layeredCaption = 0;
}

int MakeLayeredBitmap(int width, int height, int caption) {
  WindowState& s = g_WindowState;
  // The old bitmap goes first. If the creation below fails, layeredBitmap stays null and the next
  // update tries again.
  DeleteLayeredBitmap();
  BITMAPINFO info = {};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = width;
  // The negative height makes the rows run top-down, with the caption band first. For 640 by 480
  // with a caption of 30 the bitmap has 510 rows, and the image starts at pixel 30 * 640 = 19200.
  info.bmiHeader.biHeight = -(height + caption);
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP bitmap = g_SystemApi.CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (bitmap == nullptr || bits == nullptr) return -1;
  // Zero is fully transparent under per-pixel alpha, so the caption band needs no further work in
  // that mode.
  std::memset(bits, 0, size_t(width) * size_t(height + caption) * 4);
  s.layeredBitmap = bitmap;
  s.layeredPixels = static_cast<uint32_t*>(bits);
  s.layeredWidth = width;
  s.layeredHeight = height;
  s.layeredCaption = caption;
  return 0;
}

// Fills the bitmap's rows below the caption band from the image.
int FillLayeredBitmap(const BaseImage* image, uint32_t transColor, int perPixelAlpha) {
  // The bitmap must already have the image's width and height: rows are placed by layeredWidth but
  // counted by the image's height, with no check here. UpdateLayeredWindowImage sees to that by
  // rebuilding the bitmap when a size differs.
  const WindowState& s = g_WindowState;
  uint32_t* top = s.layeredPixels + size_t(s.layeredCaption) * size_t(s.layeredWidth);
  const int32_t pitch = s.layeredWidth * 4;
  const ColorFormat& f = image->format;
  const bool xrgb = f.bitDepth == 32 && f.rMask == 0xFF0000u && f.gMask == 0xFF00u && f.bMask == 0xFFu && f.aWidth == 0;
  const bool rgb565 = f.bitDepth == 16 && f.rMask == 0xF800u && f.gMask == 0x07E0u && f.bMask == 0x001Fu && f.aWidth == 0;
  // The two formats tested above are turned straight into layered pixels row by row. All other
  // cases, including these formats without per-pixel alpha, take the general conversion below.
  if (perPixelAlpha && xrgb) {
    for (int y = 0; y < image->height; y++) {
      const uint32_t* in = reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(image->pixels) +
                                                             size_t(y) * size_t(image->pitch));
      LayeredRowFromXrgb(top + size_t(y) * size_t(s.layeredWidth), in, image->width, transColor);
    }
    return 0;
  }
  if (perPixelAlpha && rgb565) {
    // The transparent colour is handed over in 16-bit form, the same form as the source pixels.
    const uint16_t key = Rgb565Of(transColor);
    for (int y = 0; y < image->height; y++) {
      const uint16_t* in = reinterpret_cast<const uint16_t*>(static_cast<const uint8_t*>(image->pixels) +
                                                             size_t(y) * size_t(image->pitch));
      LayeredRowFrom565(top + size_t(y) * size_t(s.layeredWidth), in, image->width, key);
    }
    return 0;
  }
  ColorFormat target;
  if (perPixelAlpha) {
    SetARGB8ColorFormat(&target);
  } else {
    SetXRGB8ColorFormat(&target);
  }
  // Colour-key mode is finished after this conversion: the transparent colour stays in the pixels
  // and UpdateLayeredWindow drops it by its key. Per-pixel mode needs a second pass, in place,
  // over the converted rows.
  if (ConvertPixelRect(top, pitch, &target, image->pixels, image->pitch, &f, nullptr, 0, nullptr, ImagePoint{0, 0},
                       ImageRect{0, 0, image->width, image->height}, 0, 0, 0, 0, 0, 0, 0, 0) < 0) {
    return -1;
  }
  if (perPixelAlpha) {
    for (int y = 0; y < image->height; y++) {
      LayeredRowFromArgb(top + size_t(y) * size_t(s.layeredWidth), image->width, transColor);
    }
  }
  return 0;
}

// ---------------------------------------------------------------------------------------
// Inactive-screen image

void ReleaseInactiveImageGraph() {
  WindowState& s = g_WindowState;
  // Only handles above 0 are released, and -1 afterwards marks that there is none, so
  // DrawInactiveScreenImage makes a new one.
  if (s.inactiveScreenGraph > 0) ReleaseGraph(s.inactiveScreenGraph);
  s.inactiveScreenGraph = -1;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Menu

int BuildMenuItemList(void* menu) {
  WindowState& s = g_WindowState;
  // The table is emptied before the null test, so a null menu also clears the old entries. They
  // hold menu handles, so this has to run again whenever the menu is replaced.
  s.menuItemCount = 0;
  if (menu == nullptr) return -1;
  EnsureSystemApi();
  return WalkMenu(static_cast<HMENU>(menu), 0);
}

// Asks the system for the name again instead of using the copy in the table. `name` must have room
// for MENU_NAME_UNITS units.
int LookUpMenuItemName(int id, ZkWChar* name) {
  const MenuItemEntry* entry = FindMenuItem(id);
  if (entry == nullptr) return -1;
  MENUITEMINFOW info;
  if (QueryMenuItemInfo(static_cast<HMENU>(entry->menu), entry->position, &info, name) != 0) return -1;
  return 0;
}

int ShowMenu(int show) {
  WindowState& s = g_WindowState;
  if (!s.menuInUse) return 0;
  // The wish is kept even when there is no live window, and later calls pass it back in.
  s.menuHidden = show ? 0 : 1;
  if (!WindowLive()) return 0;
  EnsureSystemApi();
  // A menu that is wanted shows in window mode, when it is set to be always shown, or while it is
  // open in full screen. With none of these, show = 1 still gives 0, until UpdateFullscreenMenu
  // sets menuOpenCount to 1.
  const int visible = show && (s.menuAlwaysShown || s.windowMode || s.menuOpenCount != 0) ? 1 : 0;
  if (visible == s.menuDisplayState) return 0;
  SetMenuAttached(visible);
  // The menu bar takes room from the window, so in window mode the style is applied again after it
  // comes or goes.
  if (s.windowMode) ApplyWindowStyle(0);
  g_SystemApi.UpdateWindow(Window());
  s.menuDisplayState = visible;
  return 0;
}

int UpdateFullscreenMenu() {
  WindowState& s = g_WindowState;
  if (s.windowMode || !s.menuInUse || !WindowLive()) return 0;
  int x = 0, y = 0;
  ReadCursorInDrawScreen(&x, &y);
  // With a device present the menu just stays attached, and opening it is left to
  // Window_OnSetCursorMenu. That function passes -1 for the cursor, so the program's own setting
  // is applied again once the pointer is below row 60.
  if (g_GraphicsState.devicePresent) {
    if (s.menuHandle != nullptr) SetMenuAttached(1);
    if (y > 60) UpdateCursorVisibility(s.cursorVisibleSetting);
    return 0;
  }
  // Without a device the pointer's row opens and closes the menu: row 59 opens it, row 60 closes
  // it. ShowMenu below reads the new value, so this assignment has to come first.
  s.menuOpenCount = y < 60 ? 1 : 0;
  EnableGdiDrawing(QueryGdiDrawingFlag());
  UpdateCursorVisibility(s.cursorVisibleSetting);
  ShowMenu(s.menuHidden ? 0 : 1);
  return 0;
}

void Window_OnCommand(int id) {
  WindowState& s = g_WindowState;
  // Tool-bar commands are the button's id plus TOOLBAR_COMMAND_BASE. An id in that range which
  // matches no button falls through to the menu.
  if (s.toolBarPresent && id >= TOOLBAR_COMMAND_BASE) {
    const int index = FindToolBarButton(id - TOOLBAR_COMMAND_BASE);
    if (index >= 0) {
      // Only plain buttons keep a click for TakeToolBarButtonClick; for the other kinds the bar's
      // own state tells what happened. Either way a button's command does not reach the menu
      // callbacks.
      if (s.toolBarButtons[index].kind == TOOLBAR_KIND_PLAIN) s.toolBarButtons[index].clicked = 1;
      return;
    }
  }
  if (!s.menuInUse) return;
  if (s.menuCommandCallback != nullptr) s.menuCommandCallback(id);
  if (s.menuNameCallback != nullptr) {
    ZkWChar name[MENU_NAME_UNITS];
    // Four bytes for each UTF-16 unit and four for the terminator are enough for UTF-8, which
    // needs at most three per unit, and for UTF-32.
    char text[MENU_NAME_UNITS * 4 + 4];
    // The lookup runs after the id callback, so if that callback replaced the menu, the name comes
    // from the new one.
    if (LookUpMenuItemName(id, name) == 0 && Utf16ToCharText(name, text, int(sizeof text)) > 0) {
      s.menuNameCallback(text, id);
    }
  }
  // The choice is also recorded when callbacks are set, so a program can use callbacks,
  // TakeWindowMenuSelection or both.
  AddMenuSelection(s.selectedMenuIds, &s.selectedMenuCount, MENU_SELECTION_LIMIT, id);
}

void Window_OnSetCursorMenu(void* window, int hitTest) {
  WindowState& s = g_WindowState;
  if (!g_GraphicsState.devicePresent || s.windowMode || !s.menuInUse) return;
  if (hitTest == HTMENU || hitTest == HTCAPTION) {
    // Dialog mode is set and the bar redrawn on the first five messages over the menu or caption;
    // further ones do nothing until the pointer leaves and the count returns to 0.
    if (s.menuOpenCount >= 5) return;
    GHw_SetDialogMode(1);
    g_SystemApi.DrawMenuBar(static_cast<HWND>(window));
    s.menuOpenCount++;
    UpdateCursorVisibility(-1);
  } else if (hitTest != 0 && s.menuOpenCount > 0) {
    GHw_SetDialogMode(0);
    s.menuOpenCount = 0;
  }
}

int SetWindowMenuItems(const WindowMenuItem* items, int count) {
  WindowState& s = g_WindowState;
  EnsureSystemApi();
  if (items == nullptr || count <= 0) {
    // Read before DropMenu, which clears the flag. If the bar was on the window, the style is
    // applied again to account for the room it took.
    const int had = s.menuAttached;
    DropMenu();
    if (had && s.windowMode && WindowLive()) ApplyWindowStyle(0);
    return 0;
  }
  if (count > 4096) return -1;
  int32_t* depths = static_cast<int32_t*>(ZK_ALLOC(sizeof(int32_t) * size_t(count)));
  uint8_t* separators = static_cast<uint8_t*>(ZK_ALLOC(size_t(count)));
  // One flag gathers the allocation result and all the checks, so the two work arrays are released
  // in one place before the function leaves.
  int valid = depths != nullptr && separators != nullptr;
  for (int i = 0; valid && i < count; i++) {
    depths[i] = items[i].depth;
    separators[i] = items[i].name == nullptr || items[i].name[0] == 0 ? 1 : 0;
    ZkWChar name[MENU_NAME_UNITS];
    // Names are converted here just to test them, because BuildMenu does not look at the result of
    // its own conversion.
    if (!separators[i] && CharTextToUtf16(items[i].name, name, MENU_NAME_UNITS) < 0) valid = 0;
    // The table stores 16-bit ids, and WM_COMMAND carries an id in 16 bits as well.
    if (items[i].id < 0 || items[i].id > 0xFFFF) valid = 0;
  }
  if (valid) valid = CheckMenuItemTree(depths, separators, count, kMenuDepthLimit - 1) == 0;
  MemFree(depths);
  MemFree(separators);
  if (!valid) return -1;

  // The new menu is complete before the old one is touched, so each failure up to here leaves the
  // present menu working.
  HMENU menu = BuildMenu(items, count);
  if (menu == nullptr) return -1;
  HMENU old = static_cast<HMENU>(s.menuHandle);
  const int wasAttached = s.menuAttached;
  s.menuHandle = menu;
  s.menuInUse = 1;
  s.selectedMenuCount = 0;
  // The table still holds handles of the old menu at this point, so it is rebuilt before anything
  // looks up an item.
  BuildMenuItemList(menu);
  // A menu already on display is swapped directly, which keeps menuAttached right. Otherwise the
  // display state is reset to 0 so that ShowMenu judges the new menu afresh.
  if (WindowLive() && wasAttached) {
    g_SystemApi.SetMenu(Window(), menu);
    g_SystemApi.DrawMenuBar(Window());
  } else if (WindowLive()) {
    s.menuDisplayState = 0;
    ShowMenu(s.menuHidden ? 0 : 1);
  }
  // SetMenu does not destroy the menu it replaces, so this is done here, after the window has
  // received the new one.
  if (old != nullptr) g_SystemApi.DestroyMenu(old);
  return 0;
}

int ShowWindowMenu(int show) { return ShowMenu(show != 0 ? 1 : 0); }

int SetWindowMenuAlwaysShown(int flag) {
  g_WindowState.menuAlwaysShown = flag != 0;
  // Repeats the stored wish, so that ShowMenu weighs the new flag without changing menuHidden.
  if (WindowLive()) ShowMenu(g_WindowState.menuHidden ? 0 : 1);
  return 0;
}

// The sense is turned round: the bit that is set or cleared means disabled, so enabling clears it.
int EnableWindowMenuItem(int id, int enable) { return ChangeMenuItemState(id, MFS_DISABLED, enable ? 0 : 1); }
int CheckWindowMenuItem(int id, int check) { return ChangeMenuItemState(id, MFS_CHECKED, check ? 1 : 0); }

int IsWindowMenuItemEnabled(int id) {
  const int state = MenuItemState(id);
  return state < 0 ? -1 : (state & MFS_DISABLED) ? 0 : 1;
}

int IsWindowMenuItemChecked(int id) {
  const int state = MenuItemState(id);
  return state < 0 ? -1 : (state & MFS_CHECKED) ? 1 : 0;
}

int SetWindowMenuCallback(void (*callback)(int id)) {
  g_WindowState.menuCommandCallback = callback;
  return 0;
}

int SetWindowMenuNameCallback(void (*callback)(const char* name, int id)) {
  g_WindowState.menuNameCallback = callback;
  return 0;
}

int TakeWindowMenuSelection(int id) {
  return TakeMenuSelection(g_WindowState.selectedMenuIds, &g_WindowState.selectedMenuCount, id);
}

// A null buffer gives the length needed, again without the terminator, because Utf16ToCharText
// then returns the size it would write. In UTF-8 "Open" takes 5 bytes with its terminator, so the
// result is 5 - 1 = 4; the buffer itself must have room for all 5.
int ReadWindowMenuItemName(int id, char* buffer, int capacityBytes) {
  ZkWChar name[MENU_NAME_UNITS];
  if (LookUpMenuItemName(id, name) < 0) return -1;
  const int written = Utf16ToCharText(name, buffer, capacityBytes);
  if (written < 0) return -1;
  // The length without the terminator, in the char format's units of bytes.
  return written - GetCodeUnitSize(CharCode_CharFormat());
}

// ---------------------------------------------------------------------------------------
// Tool bar

int CreateToolBarWindow(const ZkWChar* bitmapFile, int buttons, int resourceId) {
  // One function creates the bar, gives an existing bar a new picture, or removes it (no file and
  // a negative resource id). The bar belongs to window mode and to a window of the library's own,
  // so all but the removal of a bar that does not exist fails elsewhere.
  WindowState& s = g_WindowState;
  EnsureSystemApi();
  if (bitmapFile == nullptr && resourceId < 0 && !s.toolBarPresent) return 0;
  if (!s.windowMode || !WindowLive() || s.userWindowMode) return -1;
  const bool remove = bitmapFile == nullptr && resourceId < 0;
  // NOTE: the bitmap is cut into `buttons` pictures; no buttons would be a division by 0.
  if (!remove && buttons < 1) return -1;
  // The existing buttons refer to pictures of the old bitmap, so they go before it is replaced,
  // and the program adds them again. Without a bar this returns -1, which does not matter here.
  RemoveToolBarButtons();

  HBITMAP bitmap = bitmapFile != nullptr ? LoadPictureAsDIB(bitmapFile) : nullptr;
  if (remove) {
    RemoveToolBarWindow();
    RefitWindowSize();
    return 0;
  }
  if (bitmap == nullptr) {
    // The file is tried first and the resource is the fallback; a resource id of -1 says there is
    // no fallback.
    if (resourceId == -1) return ToolBarFailure();
    bitmap = LoadBitmapResource(resourceId);
    if (bitmap == nullptr) return ToolBarFailure();
  }
  BITMAP description = {};
  g_SystemApi.GetObjectW(bitmap, sizeof(description), &description);

  HWND toolBar = static_cast<HWND>(s.toolBarWindow);
  if (s.toolBarPresent) {
    TBREPLACEBITMAP replace = {};
    // With null instances the control takes the two ids as bitmap handles. The old bitmap is
    // deleted only after the message, when the control has stopped using it.
    replace.hInstOld = nullptr;
    replace.nIDOld = reinterpret_cast<UINT_PTR>(s.toolBarBitmap);
    replace.hInstNew = nullptr;
    replace.nIDNew = reinterpret_cast<UINT_PTR>(bitmap);
    replace.nButtons = buttons;
    WinAPI_SendMessage(toolBar, TB_REPLACEBITMAP, 0, reinterpret_cast<LPARAM>(&replace));
    DeleteToolBarBitmap();
  } else {
    g_SystemApi.InitCommonControls();
    toolBar = WinAPI_CreateWindowEx(0, ZK_W("ToolbarWindow32"), nullptr, WS_CHILD | WS_VISIBLE, 0, 0, 0, 0, Window(),
                                    nullptr, static_cast<HINSTANCE>(s.moduleInstance), nullptr);
    if (toolBar == nullptr) {
      // The bitmap is not in the window state yet, so it has to be freed here.
      g_SystemApi.DeleteObject(bitmap);
      AppendLogTextUTF16LE(ZK_W("ツールバーウインドウの作成に失敗しました\n"));
      return -1;
    }
    s.toolBarWindow = toolBar;
    // A tool bar made with CreateWindowEx must be told the size of TBBUTTON before buttons are
    // added, since it tells versions of the structure apart by that size.
    WinAPI_SendMessage(toolBar, TB_BUTTONSTRUCTSIZE, sizeof(TBBUTTON), 0);
    s.toolBarPresent = 1;
    TBADDBITMAP add = {nullptr, reinterpret_cast<UINT_PTR>(bitmap)};
    WinAPI_SendMessage(toolBar, TB_ADDBITMAP, WPARAM(buttons), reinterpret_cast<LPARAM>(&add));
    s.toolBarButtonCount = 0;
  }
  // From here on the window state owns the bitmap, and DeleteToolBarBitmap frees it.
  s.toolBarBitmap = bitmap;
  // The bitmap is one row of equal pictures: 80 by 16 pixels for 5 buttons gives pictures of 16 by
  // 16.
  WinAPI_SendMessage(toolBar, TB_SETBITMAPSIZE, 0, MAKELONG(description.bmWidth / buttons, description.bmHeight));

  s.styleIndex = 6;
  if (s.windowMode) ApplyWindowStyle(1);
  g_SystemApi.UpdateWindow(Window());
  RefitWindowSize();
  return 0;
}

int RemoveToolBarButtons() {
  WindowState& s = g_WindowState;
  if (!s.toolBarPresent) return -1;
  // Deleting from the back keeps the remaining indices valid, because each deletion moves the
  // later buttons down by one.
  for (int i = s.toolBarButtonCount - 1; i >= 0; i--) {
    WinAPI_SendMessage(static_cast<HWND>(s.toolBarWindow), TB_DELETEBUTTON, WPARAM(i), 0);
  }
  s.toolBarButtonCount = 0;
  return 0;
}

int FindToolBarButton(int id) {
  const WindowState& s = g_WindowState;
  for (int i = 0; i < s.toolBarButtonCount; i++) {
    // A separator keeps whatever id it was given, unchecked, so separators are passed over to keep
    // such an id from hiding a real button.
    if (s.toolBarButtons[i].id == id && s.toolBarButtons[i].kind != TOOLBAR_KIND_SEPARATOR) return i;
  }
  return -1;
}

// Gives 0 when there is no bar or its rectangle cannot be read, so the result can be used as a
// height without a further test.
int QueryToolBarHeight() {
  const WindowState& s = g_WindowState;
  if (!s.toolBarPresent || s.toolBarWindow == nullptr) return 0;
  RECT rect;
  if (!g_SystemApi.GetWindowRect(static_cast<HWND>(s.toolBarWindow), &rect)) return 0;
  return rect.bottom - rect.top;
}

int CreateToolBar(const char* bitmapFile, int buttons, int resourceId) {
  // A null name is passed on rather than refused, because with a negative resource id it asks for
  // the removal of the bar.
  if (bitmapFile == nullptr) return CreateToolBarWindow(nullptr, buttons, resourceId);
  ZkWChar* name = WidenFileName(bitmapFile);
  if (name == nullptr) return -1;
  const int result = CreateToolBarWindow(name, buttons, resourceId);
  MemFree(name);
  return result;
}

int AddToolBarButton(int kind, int state, int id, int image) {
  WindowState& s = g_WindowState;
  if (!s.toolBarPresent || s.toolBarButtonCount >= TOOLBAR_BUTTON_LIMIT) return -1;
  if (kind < TOOLBAR_KIND_PLAIN || kind > TOOLBAR_KIND_SEPARATOR || state < 0 || state > 2 || image < 0) return -1;
  // The command number sent to the window is the base plus the id and has to fit in 16 bits.
  // Separators send none, so their id is not checked.
  if (kind != TOOLBAR_KIND_SEPARATOR && (id < 0 || id > 0xFFFF - TOOLBAR_COMMAND_BASE)) return -1;
  // Indexed by `kind`, so the order must follow the values of the TOOLBAR_KIND constants.
  static const BYTE kStyles[4] = {TBSTYLE_BUTTON, TBSTYLE_CHECK, TBSTYLE_CHECKGROUP, TBSTYLE_SEP};
  TBBUTTON button = {};
  button.iBitmap = kind == TOOLBAR_KIND_SEPARATOR ? 0 : image;
  button.idCommand = kind == TOOLBAR_KIND_SEPARATOR ? 0 : TOOLBAR_COMMAND_BASE + id;
  button.fsState = ToolBarStateBits(state);
  button.fsStyle = kStyles[kind];
  if (!WinAPI_SendMessage(static_cast<HWND>(s.toolBarWindow), TB_ADDBUTTONSW, 1, reinterpret_cast<LPARAM>(&button))) {
    return -1;
  }
  // Recorded only after the bar has accepted the button, so the array and the bar keep the same
  // order and the same count.
  s.toolBarButtons[s.toolBarButtonCount++] = ToolBarButton{id, state, kind, image, 0};
  // The bar works out its size again for the new button, and the window is refitted after that
  // because the bar's height may have changed.
  WinAPI_SendMessage(static_cast<HWND>(s.toolBarWindow), TB_AUTOSIZE, 0, 0);
  RefitWindowSize();
  return 0;
}

// Reading clears the mark, so several clicks between two calls count as one.
int TakeToolBarButtonClick(int id) {
  const int index = FindToolBarButton(id);
  if (index < 0) return -1;
  ToolBarButton& button = g_WindowState.toolBarButtons[index];
  const int clicked = button.clicked;
  button.clicked = 0;
  return clicked;
}

int GetToolBarButtonState(int id) {
  const WindowState& s = g_WindowState;
  const int index = FindToolBarButton(id);
  if (index < 0) return -1;
  const LRESULT bits =
      WinAPI_SendMessage(static_cast<HWND>(s.toolBarWindow), TB_GETSTATE, WPARAM(TOOLBAR_COMMAND_BASE + id), 0);
  // Tested before the bits, because -1 has all of them set and would read as enabled and pressed.
  if (bits == -1) return -1;
  // Disabled wins over pressed in. A plain button reads as 1 while the mouse holds it down. The
  // bar is asked because a user's click does not update the `state` kept in the array.
  if (!(bits & TBSTATE_ENABLED)) return 2;
  return (bits & (TBSTATE_CHECKED | TBSTATE_PRESSED)) ? 1 : 0;
}

int SetToolBarButtonState(int id, int state) {
  WindowState& s = g_WindowState;
  const int index = FindToolBarButton(id);
  if (index < 0 || state < 0 || state > 2) return -1;
  if (!WinAPI_SendMessage(static_cast<HWND>(s.toolBarWindow), TB_SETSTATE, WPARAM(TOOLBAR_COMMAND_BASE + id),
                          MAKELONG(ToolBarStateBits(state), 0))) {
    return -1;
  }
  // The copy in the array changes only when the bar has taken the new state.
  s.toolBarButtons[index].state = state;
  return 0;
}

// ---------------------------------------------------------------------------------------
// Window shape

void* BuildRegionFromImage(int width, int height, const void* pixels, int pitch, int bytesPerPixel) {
  if (pixels == nullptr || width <= 0 || height <= 0 || bytesPerPixel < 1 || bytesPerPixel > 4) return nullptr;
  EnsureSystemApi();
  int screenWidth = 0, screenHeight = 0;
  GetMainScreenSize(&screenWidth, &screenHeight);
  HRGN region = g_SystemApi.CreateRectRgn(0, 0, screenWidth, screenHeight);
  if (region == nullptr) return nullptr;
  // A region combined with itself by XOR is empty, so the runs below are added to nothing.
  g_SystemApi.CombineRgn(region, region, region, RGN_XOR);
  const uint8_t* row = static_cast<const uint8_t*>(pixels);
  for (int y = 0; y < height; y++, row += pitch) {
    // Each run of opaque pixels becomes a rectangle one pixel high with an exclusive end: pixels
    // 10 to 19 of row 5 give (10, 5, 20, 6).
    ForEachOpaqueRun(row, width, bytesPerPixel, [&](int32_t start, int32_t end) {
      HRGN run = g_SystemApi.CreateRectRgn(start, y, end, y + 1);
      if (run == nullptr) return;
      g_SystemApi.CombineRgn(region, region, run, RGN_OR);
      // Combining has already taken the run's area into `region`, so the run is deleted at once
      // and the loop does not pile up GDI handles.
      g_SystemApi.DeleteObject(run);
    });
  }
  return region;
}

int ShapeWindowFromImageW(const ZkWChar* fileName) {
  WindowState& s = g_WindowState;
  EnsureSystemApi();
  // Without a live window the region is only stored, and it then remains the library's own to
  // delete.
  HWND window = WindowLive() ? Window() : nullptr;
  if (fileName == nullptr) {
    if (s.windowRegion != nullptr) {
      // A region set on the window belongs to the system: taking it off deletes it.
      if (window != nullptr) {
        g_SystemApi.SetWindowRgn(window, nullptr, TRUE);
      } else {
        g_SystemApi.DeleteObject(static_cast<HRGN>(s.windowRegion));
      }
    }
    s.windowRegion = nullptr;
    return 0;
  }
  HBITMAP bitmap = LoadPictureAsDIB(fileName);
  if (bitmap == nullptr) return -1;
  DIBSECTION dib = {};
  // GetObject fills a whole DIBSECTION only for a DIB section; for another kind of bitmap the size
  // differs and there is no pixel pointer to read.
  if (g_SystemApi.GetObjectW(bitmap, sizeof(dib), &dib) != int(sizeof(dib)) || dib.dsBm.bmBits == nullptr) {
    g_SystemApi.DeleteObject(bitmap);
    return -1;
  }
  // NOTE: the section is top-down, its first row in memory the image's top row; the header
  // GDI describes it with gives a positive height whichever way its rows run.
  const int width = dib.dsBm.bmWidth, height = dib.dsBm.bmHeight;
  // Rows are padded to 32 bits: 10 pixels of 24 bits are 240 bits, (240 + 31) / 32 = 8 words, so
  // 32 bytes.
  const int rowBytes = ((width * dib.dsBm.bmBitsPixel + 31) / 32) * 4;
  HRGN region =
      static_cast<HRGN>(BuildRegionFromImage(width, height, dib.dsBm.bmBits, rowBytes, dib.dsBm.bmBitsPixel / 8));
  g_SystemApi.DeleteObject(bitmap);
  if (region == nullptr) return -1;
  // An old region set on a live window belongs to the system, which drops it when the new one is
  // set, so it is deleted here only when there is no window.
  if (s.windowRegion != nullptr && window == nullptr) g_SystemApi.DeleteObject(static_cast<HRGN>(s.windowRegion));
  s.windowRegion = region;
  // The system owns the region from here on. The stored handle then just tells that a shape is set
  // and must not be deleted or changed.
  if (window != nullptr) g_SystemApi.SetWindowRgn(window, region, TRUE);
  return 0;
}

int ShapeWindowFromImage(const char* fileName) {
  if (fileName == nullptr) return ShapeWindowFromImageW(nullptr);
  ZkWChar* name = WidenFileName(fileName);
  if (name == nullptr) return -1;
  const int result = ShapeWindowFromImageW(name);
  MemFree(name);
  return result;
}

// ---------------------------------------------------------------------------------------
// Layered window

int IsLayeredWindowOn() { return g_WindowState.layeredColorKey || g_WindowState.layeredAlpha ? 1 : 0; }

int SetWindowLayered(int flag) {
  WindowState& s = g_WindowState;
  const int on = flag != 0;
  // The two flags change together, and a call that changes nothing returns before the style is
  // applied again.
  if (on == IsLayeredWindowOn()) return 0;
  s.layeredColorKey = on;
  s.layeredAlpha = on;
  if (!on) DeleteLayeredBitmap();
  if (WindowLive() && !s.userWindowMode) {
    EnsureSystemApi();
    // In full screen just the flags change; the window style is left alone.
    if (s.windowMode) ApplyWindowStyle(0);
  }
  return 0;
}

int UpdateLayeredWindowImage(const BaseImage* image) {
  WindowState& s = g_WindowState;
  EnsureSystemApi();
  HWND window = static_cast<HWND>(QueryDisplayWindow());
  if (window == nullptr || !WindowLive() || image == nullptr || image->pixels == nullptr || image->width <= 0 || image->height <= 0) {
    return -1;
  }
  const uint32_t transColor = g_GraphicsState.transColor & 0xFFFFFFu;
  // The graphics core keeps the colour as 0xRRGGBB while a COLORREF has red in the lowest byte:
  // 0xFF8000 becomes 0x0080FF.
  const COLORREF key = RGB((transColor >> 16) & 0xFF, (transColor >> 8) & 0xFF, transColor & 0xFF);
  const int caption = CaptionHeight(window);
  // The bitmap is kept from one update to the next and made again only when the image size or the
  // caption height differs.
  if (s.layeredBitmap == nullptr || image->width != s.layeredWidth || image->height != s.layeredHeight ||
      caption != s.layeredCaption) {
    if (MakeLayeredBitmap(image->width, image->height, caption) < 0) return -1;
  }
  const int perPixelAlpha = g_SystemInfo.osVersionCode >= SYSTEM_OS_VISTA ? 1 : 0;
  if (!perPixelAlpha) {
    // In colour-key mode transparent means equal to the key, so the caption band is filled with
    // it; zeroed pixels would show as black under any other key.
    for (size_t i = 0; i < size_t(s.layeredWidth) * size_t(caption); i++) s.layeredPixels[i] = transColor;
  }
  if (FillLayeredBitmap(image, transColor, perPixelAlpha) < 0) return -1;

  HDC screen = g_SystemApi.GetDC(nullptr);
  HDC memory = screen != nullptr ? g_SystemApi.CreateCompatibleDC(screen) : nullptr;
  int result = -1;
  if (memory != nullptr) {
    HGDIOBJ previous = g_SystemApi.SelectObject(memory, static_cast<HBITMAP>(s.layeredBitmap));
    RECT rect = {};
    g_SystemApi.GetWindowRect(window, &rect);
    // The window's present corner is passed as the destination, so the update changes the picture
    // without moving the window.
    POINT destination = {rect.left, rect.top};
    SIZE size = {s.layeredWidth, s.layeredHeight + caption};
    POINT source = {0, 0};
    // A constant alpha of 255 leaves the blending to the pixels' own alpha, which AC_SRC_ALPHA
    // expects to be multiplied into the colours already.
    BLENDFUNCTION blend = {AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
    const BOOL done = g_SystemApi.UpdateLayeredWindow(window, screen, &destination, &size, memory, &source, key,
                                                      &blend, perPixelAlpha ? ULW_ALPHA : ULW_COLORKEY);
    result = done ? 0 : -1;
    // The bitmap is taken out of the device context before that is deleted, because GDI does not
    // delete a bitmap that is still selected and this one is kept for later updates.
    g_SystemApi.SelectObject(memory, previous);
    g_SystemApi.DeleteDC(memory);
  }
  if (screen != nullptr) g_SystemApi.ReleaseDC(nullptr, screen);
  return result;
}

int PresentLayeredBackScreen() {
  GraphicsState& g = g_GraphicsState;
  // The whole back screen is read, whatever the draw screen is now.
  const RenderTargetSlot slot = g.renderTargets[0];
  const int targetWidth = g.drawTargetWidth, targetHeight = g.drawTargetHeight;
  // Slot 0 and the draw size are replaced for the length of the lock and put back below. There is
  // no return in between, and none may be added without restoring them.
  g.renderTargets[0] = RenderTargetSlot{DRAW_SCREEN_BACK, 0, 0};
  g.drawTargetWidth = g.screenWidth;
  g.drawTargetHeight = g.screenHeight;
  const ZkIntRect rect = {0, 0, g.screenWidth, g.screenHeight};
  BaseImage image;
  std::memset(&image, 0, sizeof image);
  int result = LockDrawScreenPixels(&rect, &image, DRAW_SCREEN_BACK, 0, 0, 0, 0);
  if (result == 0) {
    // The pixels in `image` are used only between lock and unlock, and the unlock is skipped when
    // the lock failed.
    result = UpdateLayeredWindowImage(&image);
    UnlockDrawScreenPixels();
  }
  g.renderTargets[0] = slot;
  g.drawTargetWidth = targetWidth;
  g.drawTargetHeight = targetHeight;
  return result;
}

// ---------------------------------------------------------------------------------------
// Dropped files

int ApplyDropFileAccept() {
  // Without a live window the setting just stays in dropAccept, so this has to be called again
  // once the window exists.
  if (!WindowLive()) return 0;
  EnsureSystemApi();
  g_SystemApi.DragAcceptFiles(Window(), g_WindowState.dropAccept ? TRUE : FALSE);
  return 0;
}

int SetDragFileAccept(int flag) {
  g_WindowState.dropAccept = flag != 0;
  return ApplyDropFileAccept();
}

int CountDroppedFiles() { return g_WindowState.droppedFileCount; }

// With a null buffer it returns the bytes needed and keeps the name in the queue, so a program can
// ask for the size first. A buffer that is too small gives -1 and also keeps the name; success
// returns 0 and removes it.
int ReadDroppedFile(char* buffer, int capacityBytes) {
  WindowState& s = g_WindowState;
  if (s.droppedFileCount <= 0) return -1;
  const int needed = Utf16ToCharText(s.droppedFiles[0], nullptr, 0);
  if (needed <= 0) return -1;
  if (buffer == nullptr) return needed;
  if (Utf16ToCharText(s.droppedFiles[0], buffer, capacityBytes) < 0) return -1;
  MemFree(PopQueueFront(reinterpret_cast<void**>(s.droppedFiles), &s.droppedFileCount));
  return 0;
}

// ---------------------------------------------------------------------------------------
// Inactive-screen image

int SetInactiveScreenImage(const char* fileName) {
  WindowState& s = g_WindowState;
  // The graph made from the old image goes first, then the pixels. Everything is cleared before
  // the new file is read, so a failed load leaves no image set, and a null name just clears.
  ReleaseInactiveImageGraph();
  if (g_inactiveImageSet) FreeBaseImagePixels(&g_inactiveImage);
  g_inactiveImageSet = 0;
  s.inactiveScreenImage = nullptr;
  if (fileName == nullptr) return 0;
  ZkWChar* name = WidenFileName(fileName);
  if (name == nullptr) return -1;
  ImageLoadSettings settings;
  CaptureImageLoadSettings(&settings, 0);
  std::memset(&g_inactiveImage, 0, sizeof g_inactiveImage);
  const int loaded = LoadBaseImage(&settings, name, nullptr, 0, 0, 0, 0, 0, &g_inactiveImage, nullptr, nullptr);
  MemFree(name);
  if (loaded < 0) return -1;
  g_inactiveImageSet = 1;
  s.inactiveScreenImage = &g_inactiveImage;
  return 0;
}

int IsDrawingInactiveScreenImage() { return g_drawingInactiveImage; }

int DrawInactiveScreenImage() {
  WindowState& s = g_WindowState;
  GraphicsState& g = g_GraphicsState;
  if (s.shuttingDown != 0) return 0;
  if (s.inactiveScreenImage == nullptr) return -1;
  // A nested call returns at once, and so does a call while the graphics system is not
  // initialised.
  if (g_drawingInactiveImage || g.initialised == 0) return 0;
  // The graph is made on the first draw and again when its handle is no longer valid, which is why
  // the loaded pixels are kept in memory.
  if (s.inactiveScreenGraph <= 0 || CheckGraphHandle(s.inactiveScreenGraph) == 0) {
    s.inactiveScreenGraph = CreateGraphFromBaseImage(static_cast<const BaseImage*>(s.inactiveScreenImage), nullptr, 1, 0);
    if (s.inactiveScreenGraph < 0) return -1;
  }
  g_drawingInactiveImage = 1;
  const int background = s.runInBackground;
  // Forced on while the image is drawn and shown; the program's own setting is put back at the
  // end.
  s.runInBackground = 1;

  DrawSettingSnapshot settings;
  SaveDrawSettings(&settings);
  SelectDrawScreen(DRAW_SCREEN_BACK);
  const int width = g.screenWidth, height = g.screenHeight;
  // What the back screen held is put back after the image has been shown.
  GraphSetupParams params;
  InitGraphSetupParamsRenderTarget(&params, g.colorBits, 0);
  const int saved = CreateBlankGraph(&params, width, height, 0, 0, 0, 0, 0);
  // The copy must be taken before the image is drawn over the back screen. If the spare graph
  // could not be made, the image is still shown but the back screen is not put back.
  if (saved >= 0) CopyScreenRectToGraph(0, 0, width, height, saved);

  // Neutral blending and full brightness keep the program's settings from tinting the image. They
  // are changed after SaveDrawSettings, so RestoreDrawSettings brings the old ones back.
  SetBlendModeState(0, 0);
  SetDrawBrightRGB(255, 255, 255);
  const BaseImage* image = static_cast<const BaseImage*>(s.inactiveScreenImage);
  if (image->width == width && image->height == height) {
    DrawGraphAt(0, 0, s.inactiveScreenGraph, 0);
  } else {
    DrawGraphStretched(0, 0, width, height, s.inactiveScreenGraph, 0);
  }
  // The image goes to the front before the old contents are drawn back, so the restored back
  // screen is not what the user sees.
  CopyBackScreenToFront();
  if (saved >= 0) {
    DrawGraphAt(0, 0, saved, 0);
    ReleaseGraph(saved);
  }
  RestoreDrawSettings(&settings);

  s.runInBackground = background;
  g_drawingInactiveImage = 0;
  return 0;
}

// ---------------------------------------------------------------------------------------
// End of session and the program's own window

void Window_OnEndSession(void* window, int ending) {
  WindowState& s = g_WindowState;
  // NOTE: a session end that was called off (wParam 0) is no end: the callback is not run.
  if (!ending || s.endSessionCallback == nullptr) return;
  HWND handle = static_cast<HWND>(window);
  // The two shutdown functions are optional in the API table and are tested for null. The reason
  // is registered before the callback and withdrawn after it, and only if registering worked.
  const int blocked = g_SystemApi.ShutdownBlockReasonCreate != nullptr &&
                      g_SystemApi.ShutdownBlockReasonCreate(handle, s.endSessionReason);
  s.endSessionCallback(s.endSessionData);
  if (blocked && g_SystemApi.ShutdownBlockReasonDestroy != nullptr) g_SystemApi.ShutdownBlockReasonDestroy(handle);
}

int SetEndSessionCallback(void (*callback)(void* data), void* data, const char* reason) {
  WindowState& s = g_WindowState;
  s.endSessionCallback = callback;
  s.endSessionData = data;
  s.endSessionReason[0] = 0;
  // The buffer holds 256 units, so a reason may have at most 255 besides its terminator. A longer
  // one gives -1 and leaves the reason empty, but the callback and its data stay set.
  if (reason != nullptr && CharTextToUtf16(reason, s.endSessionReason, 256) < 0) {
    s.endSessionReason[0] = 0;
    return -1;
  }
  return 0;
}

int SetUserWindow(void* window) {
  WindowState& s = g_WindowState;
  // The choice of window has to be made before the library starts; afterwards it is refused.
  if (g_LibraryRunState.started) return -1;
  // A null window clears the handle only when a user window was set, so the handle is otherwise
  // untouched. The test needs the old mode and therefore comes before the mode is changed.
  if (window != nullptr || s.userWindowMode) s.mainWindow = window;
  s.userWindowMode = window != nullptr ? 1 : 0;
  return 0;
}

// ---------------------------------------------------------------------------------------
// End

int CloseWindowExtras() {
  WindowState& s = g_WindowState;
  EnsureSystemApi();
  // The window is not styled again here: the graphics system has ended, and with it what a
  // re-style reads (the monitors).
  if (s.menuInUse) DropMenu();
  // The buttons are deleted while the bar window still exists, because they are removed by
  // messages to it.
  if (s.toolBarPresent) {
    RemoveToolBarButtons();
    RemoveToolBarWindow();
  }
  // These calls cope with nothing being there and clear what they free, so closing twice does no
  // harm.
  DeleteToolBarBitmap();
  DeleteLayeredBitmap();
  SetInactiveScreenImage(nullptr);
  return 0;
}
