// ZkInputWinIME: the Windows half of text input. The IME's messages: result strings go
// into the typed-character ring, the composition string, its clauses and attributes and
// the candidate list are kept for drawing (the candidates from the Text Services
// Framework's UI element sink on Windows 7 and later, else from IMM). Also the IME's
// enabling, its re-open after an activation change, the per-frame key-input processing
// and the key-input field calls.
// Depends on: the system API table (Imm*, WINNLSEnableIME, COM), ZkInputString.cpp (ring,
// records, editor), ZkInputWin.cpp (TestKeyDown for Shift and Ctrl), the clipboard, the
// clock, the window layer (main window, pump) and the fatal error stop.
// IME strings are read within their buffers and terminated; a negative IMM result counts
// as an empty string.
// Leaves out: drawing fields, compositions and candidates (the font layer's).
#define ZK_THIS_FILE "..\\..\\..\\..\\..\\Source\\Library\\Main\\Windows\\ZkInputWinIME.cpp"

#include "ZkInputWinInternal.h"

#include <cstring>
#include <new>

#include "Morvane.h"
#include "ZkLog.h"
#include "ZkMemory.h"
#include "ZkSystem.h"
#include "ZkSystemClock.h"
#include "ZkSystemCore.h"
#include "ZkWinAPI.h"

// Nearly all of this works on the shared g_InputChar. IMEMessageHandler takes the window messages
// and updates the composition, its clauses and the open status, while committed text goes on
// through PushInputChar. Candidates end up in one heap block, filled either by the COM sink's
// callbacks or by ReadImmCandidates, which stands back while the sink is registered.
// StartCharInputBuffer has to come first because it clears the state; StopCharInputBuffer gives
// back the COM objects and the block. ProcessKeyInput finishes a pending re-open, trims the
// composition and then runs the editor on the active field.
const GUID D_IID_ITfCandidateListUIElement = {
    0xEA1EA138, 0x19DF, 0x11D7, {0xA6, 0xD2, 0x00, 0x06, 0x5B, 0x84, 0x43, 0x5C}};
const GUID D_CLSID_TF_ThreadMgr = {0x529A9E6B, 0x6587, 0x4F23, {0xAB, 0x9E, 0x9C, 0x7D, 0x68, 0x3E, 0x3C, 0x50}};

namespace {

// Reads a string of the composition (GCS_COMPSTR, GCS_RESULTSTR) into `units` units,
// terminator included; the units read.
int ReadCompositionString(HIMC context, DWORD index, ZkWChar* buffer, int units) {
  // Written before the early return, so a missing context gives the caller an empty string. The
  // buffer must hold at least one unit even then.
  buffer[0] = 0;
  if (context == nullptr || units < 1) return 0;
  // IMM counts in bytes and one unit is held back for the terminator: units = 256 lets it write at
  // most 510 bytes.
  const LONG bytes = g_SystemApi.ImmGetCompositionStringW(context, index, buffer, DWORD(units - 1) * 2);
  int read = bytes > 0 ? int(bytes / 2) : 0;
  if (read > units - 1) read = units - 1;
  buffer[read] = 0;
  return read;
}

// Reads composition data (GCS_COMPCLAUSE, GCS_COMPATTR) of at most `capacity` bytes; the
// bytes read.
int ReadCompositionData(HIMC context, DWORD index, uint8_t* buffer, int capacity) {
  if (context == nullptr) return 0;
  // This data gets no terminator, so callers must keep the returned count to know where it ends.
  const LONG bytes = g_SystemApi.ImmGetCompositionStringW(context, index, buffer, DWORD(capacity));
  if (bytes <= 0) return 0;
  return bytes > capacity ? capacity : int(bytes);
}

// Asks for the size with a null buffer first, so a commit is not cut to a fixed length, then
// pushes it unit by unit. The size excludes the terminator: 6 bytes give 3 + 1 = 4 units. If the
// allocation fails, nothing is pushed.
void PushResultString(HIMC context) {
  if (context == nullptr) return;
  const LONG needed = g_SystemApi.ImmGetCompositionStringW(context, GCS_RESULTSTR, nullptr, 0);
  if (needed <= 0) return;
  const int units = int(needed / 2) + 1;
  ZkWChar* text = static_cast<ZkWChar*>(ZK_ALLOC(size_t(units) * sizeof(ZkWChar)));
  if (text == nullptr) return;
  const int read = ReadCompositionString(context, GCS_RESULTSTR, text, units);
  for (int i = 0; i < read; i++) PushInputChar(text[i]);
  MemFree(text);
}

// The flags tell which parts of the composition changed, and one message may carry several. The
// strings are read before the cursor because the cursor is clamped against s.composition.
void OnComposition(HWND window, LPARAM flags) {
  InputCharState& s = g_InputChar;
  HIMC context = g_SystemApi.ImmGetContext(window);
  if (flags & GCS_COMPSTR) ReadCompositionString(context, GCS_COMPSTR, s.composition, INPUT_COMPOSITION_UNITS);
  if (flags & GCS_RESULTSTR) {
    // A single message can commit one text and carry the next composition, so the composition is
    // read again after the push. If nothing follows, it ends up empty. The candidates belonged to
    // the committed text and go with it.
    PushResultString(context);
    s.composition[0] = 0;
    ReadCompositionString(context, GCS_COMPSTR, s.composition, INPUT_COMPOSITION_UNITS);
    Input_DropCandidateList();
  }
  if (flags & GCS_CURSORPOS) {
    // For GCS_CURSORPOS the return value is itself the position, in units rather than bytes. It is
    // clamped to the stored text, which may have been cut to the buffer.
    LONG position = context != nullptr ? g_SystemApi.ImmGetCompositionStringW(context, GCS_CURSORPOS, nullptr, 0) : 0;
    int length = 0;
    while (s.composition[length] != 0) length++;
    if (position < 0) position = 0;
    if (position > length) position = length;
    // The IME's position is in units, while compositionCursor is kept in characters, so the two
    // differ once a surrogate pair stands before the cursor.
    const int cursor = CountCharsInUnits(s.composition, int(position));
    if (cursor != s.compositionCursor) Input_DropCandidateList();
    s.compositionCursor = cursor;
  }
  if (flags & GCS_COMPCLAUSE) {
    // The data is an array of 32-bit offsets, hence the division by 4. The count is of boundaries,
    // not clauses: two clauses over five units arrive as 0, 2, 5 and give 3.
    s.clauseCount = ReadCompositionData(context, GCS_COMPCLAUSE, s.clauses, INPUT_CLAUSE_BYTES) / 4;
  }
  if (flags & GCS_COMPATTR) {
    // Attributes are one byte per unit of the composition, so the byte count is used as the length
    // directly.
    s.attributeLength = ReadCompositionData(context, GCS_COMPATTR, s.attributes, INPUT_ATTRIBUTE_BYTES);
  }
  if (context != nullptr) g_SystemApi.ImmReleaseContext(window, context);
}

// StartTextServices sets both pointers together, and only once the sink is registered, so a failed
// start leaves the IMM route in use.
int TextServicesServeCandidates() { return g_InputChar.threadMgr != nullptr && g_InputChar.uiElementSink != nullptr; }

// Asks for the size, then fetches the list into a block of that size. A size of 0 returns before
// the drop, so the previous list stays; once a size is reported the old list goes, even if the
// fetch then fails.
void ReadImmCandidates(HWND window) {
  InputCharState& s = g_InputChar;
  HIMC context = g_SystemApi.ImmGetContext(window);
  if (context == nullptr) return;
  const DWORD size = g_SystemApi.ImmGetCandidateListW(context, 0, nullptr, 0);
  if (size == 0) {
    g_SystemApi.ImmReleaseContext(window, context);
    return;
  }
  Input_DropCandidateList();
  uint8_t* block = static_cast<uint8_t*>(ZK_ALLOC(size));
  if (block == nullptr) {
    // The context is given back before the error stop. The code below does not test the block
    // again, so it relies on that call not returning.
    g_SystemApi.ImmReleaseContext(window, context);
    RaiseErrorFormatUTF16LE(ZK_W("漢字変換候補を保存するメモリの確保に失敗しました( 確保しようとしたサイズ %d バイト )"),
                            int(size));
  }
  if (g_SystemApi.ImmGetCandidateListW(context, 0, reinterpret_cast<CANDIDATELIST*>(block), size) == 0) {
    MemFree(block);
    g_SystemApi.ImmReleaseContext(window, context);
    SysLog_Text(ZK_W("漢字変換候補の取得に失敗しました  BufSize:%d\n"), int(size));
    return;
  }
  // The state owns the block from here on; Input_DropCandidateList frees it.
  s.candidateList = block;
  s.candidateListSize = int32_t(size);
  g_SystemApi.ImmReleaseContext(window, context);
}

LRESULT OnSetOpenStatus(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  InputCharState& s = g_InputChar;
  // The message pump below can deliver another IMN_SETOPENSTATUS and enter this function again.
  // The guard sends such a nested call straight to the default handling, so pumps do not stack up.
  if (s.openStatusGuard) return WinAPI_DefWindowProc(window, message, wParam, lParam);
  s.openStatusGuard = 1;
  const LRESULT result = WinAPI_DefWindowProc(window, message, wParam, lParam);
  const int64_t start = QueryNowMicroCount();
  // Pumps until the call reports non-zero or 2000 microseconds have passed. The open status is
  // read only afterwards, so it includes what the pumped messages changed.
  while (Library_PumpMessages() == 0 && QueryNowMicroCount() - start < 2000) {
  }
  HIMC context = g_SystemApi.ImmGetContext(window);
  s.imeOpenStatus = context != nullptr && g_SystemApi.ImmGetOpenStatus(context) ? 1 : 0;
  if (context != nullptr) g_SystemApi.ImmReleaseContext(window, context);
  // Every path that sets the guard must reach this line; an early return above it would leave
  // later status changes unread.
  s.openStatusGuard = 0;
  return result;
}

// IMR_RECONVERTSTRING: hands the selection (or the whole text) of the active field to the
// IME for a new conversion; the part it takes leaves the field and comes back as a
// composition.
LRESULT OnReconvertRequest(HWND window, KeyInputRecord* field, RECONVERTSTRING* request) {
  const bool selected = field->selectionStart != -1;
  // A selection may run backwards, so its ends are put in order: start 7 and end 3 give low 3 and
  // high 7. A start of -1 means no selection, and then the whole text is offered.
  const int low = selected ? (field->selectionStart < field->selectionEnd ? field->selectionStart : field->selectionEnd) : 0;
  const int high = selected ? (field->selectionStart < field->selectionEnd ? field->selectionEnd : field->selectionStart)
                            : field->length;
  const int units = high - low;
  // Sized by units, so that surrogate pairs fit too.
  const DWORD needed = DWORD(units + 1) * 2 + 32;
  // The IME asks twice, first with a null request to learn the size. Five units need (5 + 1) * 2 +
  // 32 = 44 bytes.
  if (request == nullptr) return LRESULT(needed);
  // The buffer comes from the IME, sized by the answer above; anything smaller is refused.
  if (request->dwSize < needed) return 0;
  request->dwVersion = 0;
  request->dwStrLen = DWORD(units);
  // The text starts right after the eight 32-bit fields of RECONVERTSTRING, 32 bytes in.
  request->dwStrOffset = 32;
  ZkWChar* text = reinterpret_cast<ZkWChar*>(reinterpret_cast<uint8_t*>(request) + 32);
  std::memcpy(text, field->text + low, size_t(units) * sizeof(ZkWChar));
  text[units] = 0;
  // In this structure lengths count units and offsets count bytes, hence the doubling of the
  // cursor. A selection is offered whole; without one, an empty range at the cursor leaves the
  // choice to the IME.
  request->dwCompStrLen = selected ? DWORD(units) : 0;
  request->dwCompStrOffset = selected ? 0 : DWORD(field->cursor) * 2;
  request->dwTargetStrLen = request->dwCompStrLen;
  request->dwTargetStrOffset = request->dwCompStrOffset;

  HIMC context = g_SystemApi.ImmGetContext(window);
  BOOL accepted = FALSE;
  if (context != nullptr) {
    // The query lets the IME adjust the ranges inside the request to something it can convert.
    // Only if it agrees does the second call start the conversion with those ranges.
    accepted = g_SystemApi.ImmSetCompositionStringW(context, SCS_QUERYRECONVERTSTRING, request, request->dwSize,
                                                    nullptr, 0);
    if (accepted) {
      accepted = g_SystemApi.ImmSetCompositionStringW(context, SCS_SETRECONVERTSTRING, request, request->dwSize,
                                                      nullptr, 0);
    }
  }
  // The field is touched only after the IME has accepted, so a refusal leaves its text as it was.
  if (accepted) {
    if (!selected) {
      // The IME's choice of the part to convert, kept within the text.
      DWORD start = request->dwCompStrOffset / 2;
      DWORD length = request->dwCompStrLen;
      // Start is clamped first so that the unsigned subtraction on the next line cannot wrap. With
      // 5 units, a start of 9 becomes 5 and the length becomes 0. Since low is 0 without a
      // selection, the result indexes the field's text directly.
      if (start > DWORD(units)) start = DWORD(units);
      if (length > DWORD(units) - start) length = DWORD(units) - start;
      field->selectionStart = int32_t(start);
      field->selectionEnd = int32_t(start + length);
      field->cursor = int32_t(start + length);
    }
    KeyInput_DeleteSelection(field);
  }
  if (context != nullptr) g_SystemApi.ImmReleaseContext(window, context);
  return LRESULT(needed);
}

}  // namespace

// Frees the stored block whichever route filled it. Pointer and size are reset together, so
// calling it with no list is harmless.
void Input_DropCandidateList() {
  InputCharState& s = g_InputChar;
  if (s.candidateList != nullptr) MemFree(s.candidateList);
  s.candidateList = nullptr;
  s.candidateListSize = 0;
}

// Each message passed here marks the IME as used, stamps the input time and shows the cursor. A
// result of 0 without the default handler means the message is consumed; cases that need the
// system's own behaviour call WinAPI_DefWindowProc.
intptr_t IMEMessageHandler(void* windowPointer, uint32_t message, uintptr_t wParam, intptr_t lParam) {
  EnsureSystemApi();
  HWND window = static_cast<HWND>(windowPointer);
  InputCharState& s = g_InputChar;
  s.imeUsed = 1;
  s.lastInputTime = QueryNowMilliCount();
  s.cursorShown = 1;
  switch (message) {
    case WM_IME_STARTCOMPOSITION:
      // Keeping this message from the default handler stops the system from opening its own
      // composition window.
      s.composing = 1;
      s.compositionCursor = 0;
      return 0;
    case WM_IME_ENDCOMPOSITION:
      s.composition[0] = 0;
      s.composing = 0;
      return 0;
    case WM_IME_COMPOSITION:
      OnComposition(window, lParam);
      return 0;
    case WM_IME_SETCONTEXT:
      // The lParam carries the flags for which IME windows to show. Passing 0 clears them all, so
      // the system draws none, while the context change itself still takes effect.
      return WinAPI_DefWindowProc(window, message, wParam, 0);
    case WM_IME_NOTIFY:
      switch (wParam) {
        case IMN_CHANGECANDIDATE:
        case IMN_OPENCANDIDATE:
        case IMN_SETCANDIDATEPOS:
          if (!TextServicesServeCandidates()) ReadImmCandidates(window);
          return 0;
        case IMN_CLOSECANDIDATE:
          Input_DropCandidateList();
          return 0;
        case IMN_SETOPENSTATUS:
          return OnSetOpenStatus(window, message, wParam, lParam);
        default:
          return WinAPI_DefWindowProc(window, message, wParam, lParam);
      }
    case WM_IME_REQUEST: {
      KeyInputRecord* field = KeyInput_Lookup(s.activeKeyInput);
      if (wParam == IMR_RECONVERTSTRING && field != nullptr) {
        // For IMR_RECONVERTSTRING the lParam is the IME's buffer, or null when it only asks for
        // the size.
        return OnReconvertRequest(window, field, reinterpret_cast<RECONVERTSTRING*>(lParam));
      }
      WinAPI_DefWindowProc(window, message, wParam, lParam);
      return 0;
    }
    default:
      return 0;
  }
}

// ---------------------------------------------------------------------------------------
// The UI element sink
// ---------------------------------------------------------------------------------------

namespace {

// The candidate-list view of the UI element of that id (from the thread manager's UI
// element manager): null when the element is missing or is not a candidate list. `found`
// (may be null) tells whether the element exists.
D_ITfCandidateListUIElement* GetCandidateList(DWORD id, bool* found) {
  if (found != nullptr) *found = false;
  IUnknown* threadMgr = static_cast<IUnknown*>(g_InputChar.threadMgr);
  if (threadMgr == nullptr) return nullptr;
  ITfUIElementMgr* manager = nullptr;
  if (FAILED(threadMgr->QueryInterface(__uuidof(ITfUIElementMgr), reinterpret_cast<void**>(&manager))) ||
      manager == nullptr) {
    return nullptr;
  }
  ITfUIElement* element = nullptr;
  if (FAILED(manager->GetUIElement(id, &element))) element = nullptr;
  manager->Release();
  if (element == nullptr) return nullptr;
  // Set before the candidate-list query, so BeginUIElement can tell an unknown id from an element
  // of another kind.
  if (found != nullptr) *found = true;
  D_ITfCandidateListUIElement* list = nullptr;
  if (FAILED(element->QueryInterface(D_IID_ITfCandidateListUIElement, reinterpret_cast<void**>(&list)))) {
    list = nullptr;
  }
  // The list view holds a reference of its own, so the element can go. The caller must release the
  // returned list.
  element->Release();
  return list;
}

}  // namespace

namespace Morvane {

// The object is built by placement in a block from ZK_ALLOC, because Release destroys it by hand
// and frees it with MemFree. It must not be created with plain new or ended with delete.
ZK_UIElementSink* ZK_UIElementSink::Create() {
  void* block = ZK_ALLOC(sizeof(ZK_UIElementSink));
  return block != nullptr ? new (block) ZK_UIElementSink() : nullptr;
}

// Answers for two interfaces only. A success adds a reference that the caller must release; a
// refusal leaves null in out, as COM requires.
HRESULT ZK_UIElementSink::QueryInterface(REFIID iid, void** out) {
  if (out == nullptr) return E_INVALIDARG;
  if (IsEqualGUID(iid, __uuidof(IUnknown)) || IsEqualGUID(iid, __uuidof(ITfUIElementSink))) {
    *out = static_cast<ITfUIElementSink*>(this);
    AddRef();
    return S_OK;
  }
  *out = nullptr;
  return E_NOINTERFACE;
}

ULONG ZK_UIElementSink::AddRef() { return ULONG(++refCount_); }

ULONG ZK_UIElementSink::Release() {
  // The count is kept in a local because the object no longer exists after MemFree, and the return
  // value is still needed.
  const LONG count = --refCount_;
  if (count == 0) {
    this->~ZK_UIElementSink();
    MemFree(this);
  }
  return ULONG(count);
}

// An unknown id is an error. An element that is not a candidate list is accepted and hidden, but
// neither counted nor read.
HRESULT ZK_UIElementSink::BeginUIElement(DWORD id, BOOL* show) {
  // The library draws candidates itself: the system's window stays hidden.
  if (show != nullptr) *show = FALSE;
  bool found = false;
  D_ITfCandidateListUIElement* list = GetCandidateList(id, &found);
  if (!found) return E_INVALIDARG;
  if (list != nullptr) {
    g_InputChar.uiElementCount++;
    Input_ReadTextServiceCandidates(list);
    list->Release();
  }
  return S_OK;
}

// Reads the whole list again on each update, without asking which part of it changed.
HRESULT ZK_UIElementSink::UpdateUIElement(DWORD id) {
  D_ITfCandidateListUIElement* list = GetCandidateList(id, nullptr);
  if (list != nullptr) {
    Input_ReadTextServiceCandidates(list);
    list->Release();
  }
  return S_OK;
}

HRESULT ZK_UIElementSink::EndUIElement(DWORD id) {
  D_ITfCandidateListUIElement* list = GetCandidateList(id, nullptr);
  if (list != nullptr) {
    // Lists can overlap. With two open, the first end takes the count from 2 to 1 and keeps the
    // block; the second reaches 0 and drops it. The test keeps an unmatched end from going below
    // zero.
    if (g_InputChar.uiElementCount > 0) g_InputChar.uiElementCount--;
    if (g_InputChar.uiElementCount == 0) Input_DropCandidateList();
    list->Release();
  }
  return S_OK;
}

}  // namespace Morvane

// Builds a block in the CANDIDATELIST layout, the same that ReadImmCandidates stores, so the
// source of the candidates makes no difference to its readers. The old list is dropped first, so a
// failure leaves none. The list reference stays with the caller.
void Input_ReadTextServiceCandidates(D_ITfCandidateListUIElement* list) {
  InputCharState& s = g_InputChar;
  EnsureSystemApi();
  Input_DropCandidateList();
  UINT selection = 0;
  UINT count = 0;
  if (FAILED(list->GetSelection(&selection))) selection = 0;
  if (FAILED(list->GetCount(&count))) count = 0;
  if (count == 0) selection = 0;
  // The strings are taken once, so that the block is filled from what was measured.
  BSTR* strings = nullptr;
  if (count > 0) {
    if (uint64_t(count) * sizeof(BSTR) > 0x7FFFFFFFull) return;
    strings = static_cast<BSTR*>(ZK_CALLOC(size_t(count) * sizeof(BSTR)));
    if (strings == nullptr) return;
  }
  // Six 32-bit header fields, then one offset per candidate, then the terminated strings.
  // Candidates of 3 and 1 units need 24 + 8 + 8 + 4 = 44 bytes. The sum is kept in 64 bits so that
  // it cannot wrap before the limit is tested.
  uint64_t size = 24 + uint64_t(count) * 4;
  for (UINT i = 0; i < count; i++) {
    // A candidate that cannot be read becomes an empty string but keeps its place, so the
    // selection index still points at the right entry.
    if (FAILED(list->GetString(i, &strings[i]))) strings[i] = nullptr;
    uint64_t length = 0;
    if (strings[i] != nullptr) {
      while (strings[i][length] != 0) length++;
    }
    size += length * 2 + 2;
  }
  uint8_t* block = size <= 0x7FFFFFFFull ? static_cast<uint8_t*>(ZK_ALLOC(size_t(size))) : nullptr;
  // Running out of memory is only logged here, and control goes on to the end, because the strings
  // still have to be freed.
  if (block == nullptr) {
    AppendLogFormatUTF16LE(ZK_W("漢字変換候補を保存するメモリの確保に失敗しました( 確保しようとしたサイズ %d バイト )"),
                           int(size > 0x7FFFFFFFull ? 0x7FFFFFFF : size));
  } else {
    DWORD* header = reinterpret_cast<DWORD*>(block);
    header[0] = DWORD(size);
    header[1] = 0;  // style
    header[2] = count;
    header[3] = selection;
    header[4] = 0;  // page start
    header[5] = 0;  // page size
    // Offsets count bytes from the start of the block. With candidates of 3 and 1 units, the first
    // string lies at 32 and the second at 40.
    DWORD offset = 24 + count * 4;
    for (UINT i = 0; i < count; i++) {
      header[6 + i] = offset;
      ZkWChar* out = reinterpret_cast<ZkWChar*>(block + offset);
      DWORD length = 0;
      if (strings[i] != nullptr) {
        for (; strings[i][length] != 0; length++) out[length] = strings[i][length];
      }
      out[length] = 0;
      offset += length * 2 + 2;
    }
    s.candidateList = block;
    s.candidateListSize = int32_t(size);
  }
  for (UINT i = 0; i < count; i++) {
    // GetString hands over ownership of each BSTR, which must go back through SysFreeString and
    // not MemFree.
    if (strings[i] != nullptr) g_SystemApi.SysFreeString(strings[i]);
  }
  if (strings != nullptr) MemFree(strings);
}

// ---------------------------------------------------------------------------------------
// Start, end and enabling
// ---------------------------------------------------------------------------------------

namespace {

// All or nothing: each failure undoes the steps before it, and the shared state is filled only at
// the end.
void StartTextServices() {
  InputCharState& s = g_InputChar;
  ITfThreadMgrEx* threadMgr = nullptr;
  if (FAILED(WinAPI_CoCreateInstance(D_CLSID_TF_ThreadMgr, nullptr, CLSCTX_INPROC_SERVER, __uuidof(ITfThreadMgrEx),
                                     reinterpret_cast<void**>(&threadMgr), 0)) ||
      threadMgr == nullptr) {
    return;
  }
  TfClientId client = 0;
  if (FAILED(threadMgr->ActivateEx(&client, D_TF_TMAE_UIELEMENTENABLEDONLY))) {
    threadMgr->Release();
    return;
  }
  Morvane::ZK_UIElementSink* sink = Morvane::ZK_UIElementSink::Create();
  ITfSource* source = nullptr;
  DWORD cookie = TF_INVALID_COOKIE;
  // The conditions run left to right, so each step is tried only if the one before it worked. The
  // source is needed just for registering and is released either way.
  const bool advised =
      sink != nullptr &&
      SUCCEEDED(threadMgr->QueryInterface(__uuidof(ITfSource), reinterpret_cast<void**>(&source))) &&
      source != nullptr && SUCCEEDED(source->AdviseSink(__uuidof(ITfUIElementSink), sink, &cookie));
  if (source != nullptr) source->Release();
  if (!advised) {
    if (sink != nullptr) sink->Release();
    threadMgr->Deactivate();
    threadMgr->Release();
    return;
  }
  s.threadMgr = threadMgr;
  // This keeps the reference from Create; StopTextServices releases it.
  s.uiElementSink = sink;
  s.sinkCookie = cookie;
}

// Works in the reverse order of the start: the sink is unregistered by its cookie while the thread
// manager is still active, then the manager is shut down and the references are released. Without
// a thread manager there is nothing to do, so a second call is harmless.
void StopTextServices() {
  InputCharState& s = g_InputChar;
  if (s.threadMgr == nullptr) return;
  ITfThreadMgrEx* threadMgr = static_cast<ITfThreadMgrEx*>(s.threadMgr);
  Morvane::ZK_UIElementSink* sink = static_cast<Morvane::ZK_UIElementSink*>(s.uiElementSink);
  if (sink != nullptr) {
    ITfSource* source = nullptr;
    if (SUCCEEDED(threadMgr->QueryInterface(__uuidof(ITfSource), reinterpret_cast<void**>(&source))) &&
        source != nullptr) {
      source->UnadviseSink(s.sinkCookie);
      source->Release();
    }
  }
  threadMgr->Deactivate();
  threadMgr->Release();
  s.threadMgr = nullptr;
  if (sink != nullptr) sink->Release();
  s.uiElementSink = nullptr;
  s.uiElementCount = 0;
}

}  // namespace

int StartCharInputBuffer() {
  EnsureSystemApi();
  InputCharState& s = g_InputChar;
  AppendLogTextUTF16LE(ZK_W("文字コードバッファの初期化を行います... "));
  // Fields made before the start would be lost by the clearing below.
  KeyInput_DeleteAll();
  // The block must be freed before the memset, which would wipe the only pointer to it.
  Input_DropCandidateList();
  // These settings may be made before the start and are carried across the clearing. The text
  // services pointers are not, so StopCharInputBuffer must come before another start.
  const int32_t imeUse = s.imeUse;
  const int32_t imeEnabled = s.imeEnabled;
  void* savedContext = s.savedImeContext;
  const int32_t noTextServices = s.noTextServices;
  std::memset(&s, 0, sizeof(s));
  s.imeUse = imeUse;
  s.imeEnabled = imeEnabled;
  s.savedImeContext = savedContext;
  s.noTextServices = noTextServices;
  s.activeKeyInput = -1;
  HWND window = MainWindowHandle();
  // With the IME disabled the window's input context is detached, and the old one is kept so that
  // ApplyImeEnableState can attach it again.
  if (!s.imeEnabled && window != nullptr) {
    HIMC detached = g_SystemApi.ImmAssociateContext(window, nullptr);
    if (detached != nullptr) s.savedImeContext = detached;
  }
  for (int i = 0; i < KEY_INPUT_COLOR_COUNT; i++) SetDefaultInputColor(i);
  if (!s.noTextServices && g_SystemInfo.osVersionCode > SYSTEM_OS_VISTA) StartTextServices();
  s.blinkInterval = 500;
  s.cursorShown = 1;
  s.activeKeyInput = -1;
  AppendLogTextUTF16LE(ZK_W("完了しました\n"));
  return 0;
}

int StopCharInputBuffer() {
  EnsureSystemApi();
  // The sink goes first, so that no callback can store a new list after the drop.
  StopTextServices();
  Input_DropCandidateList();
  return 0;
}

// The IME is wanted if either the general setting or the active field asks for it. With imeUse 0,
// a text field turns it on and a numbers-only field turns it off again. An unchanged state does
// nothing unless force is set.
void ApplyImeEnableState(int force) {
  EnsureSystemApi();
  InputCharState& s = g_InputChar;
  const int wanted = s.imeUse || s.imeOnForField ? 1 : 0;
  if (!force && wanted == s.imeEnabled) return;
  HWND window = MainWindowHandle();
  g_SystemApi.WINNLSEnableIME(window, wanted);
  s.imeEnabled = wanted;
  if (!wanted) {
    if (window != nullptr) {
      HIMC detached = g_SystemApi.ImmAssociateContext(window, nullptr);
      // Detaching a window that has no context returns null, and that must not overwrite the saved
      // context, or it could not be attached again.
      if (detached != nullptr) s.savedImeContext = detached;
    }
    // Composition and candidates are cleared by hand, so the state does not depend on closing
    // messages arriving from a detached IME.
    Input_DropCandidateList();
    s.composition[0] = 0;
    s.composing = 0;
  } else if (window != nullptr && s.savedImeContext != nullptr) {
    g_SystemApi.ImmAssociateContext(window, static_cast<HIMC>(s.savedImeContext));
  }
}

int IsImeCompositionActive() { return g_InputChar.composing; }
// Uses the open status last stored by OnSetOpenStatus; the IME itself is not asked.
int IsImeInputOn() { return g_InputChar.imeEnabled && g_InputChar.imeOpenStatus ? 1 : 0; }
int QueryImeUseSetting() { return g_InputChar.imeUse; }

void RequestImeRestoreIfOpen(void* window) {
  (void)window;
  // Only marks the request. The work is done by the next ProcessKeyInput, outside the handling of
  // the activation.
  if (g_InputChar.imeEnabled && g_InputChar.imeOpenStatus == 1) g_InputChar.imeRestoreStep = 1;
}

// ---------------------------------------------------------------------------------------
// Per-frame key-input processing
// ---------------------------------------------------------------------------------------

namespace {

// Closes and re-opens the IME after an activation change and hands back the composition
// it held, each stage with the window's input context of its own.
void ReopenIme() {
  InputCharState& s = g_InputChar;
  HWND window = MainWindowHandle();
  // All four stages run within one call. The step ends at 0, so the next ProcessKeyInput does not
  // start over.
  for (int stage = 1; stage <= 4; stage++) {
    HIMC context = g_SystemApi.ImmGetContext(window);
    if (context != nullptr) {
      switch (stage) {
        case 1:
          s.composition[0] = 0;
          // The text has to be saved before the cancel on the next line, which discards it in the
          // IME.
          ReadCompositionString(context, GCS_COMPSTR, s.savedComposition, INPUT_COMPOSITION_UNITS);
          g_SystemApi.ImmNotifyIME(context, NI_COMPOSITIONSTR, CPS_CANCEL, 0);
          break;
        case 2: g_SystemApi.ImmSetOpenStatus(context, FALSE); break;
        case 3: g_SystemApi.ImmSetOpenStatus(context, TRUE); break;
        default: {
          g_SystemApi.ImmSetOpenStatus(context, TRUE);
          DWORD units = 0;
          while (s.savedComposition[units] != 0) units++;
          g_SystemApi.ImmSetCompositionStringW(context, SCS_SETSTR, s.savedComposition, units * 2, nullptr, 0);
          break;
        }
      }
      g_SystemApi.ImmReleaseContext(window, context);
    } else if (stage == 1) {
      // Without a context nothing could be read, so the saved text is emptied too; otherwise stage
      // 4 could put back a composition from an earlier re-open.
      s.composition[0] = 0;
      s.savedComposition[0] = 0;
    }
    s.imeRestoreStep = stage < 4 ? stage + 1 : 0;
  }
}

// Keeps the IME's composition within what the field (or the composition limit) allows.
void LimitComposition(const KeyInputRecord* field) {
  InputCharState& s = g_InputChar;
  if (!s.limitCompositionToField && s.maxCompositionLength <= 0) return;
  int compositionUnits = 0;
  while (s.composition[compositionUnits] != 0) compositionUnits++;
  const int textLength = KeyInput_MeasureInCharFormat(field->text, field->length);
  const int compositionLength = KeyInput_MeasureInCharFormat(s.composition, compositionUnits);
  // Stays at -1 while no limit is exceeded, since 0 is a real limit, meaning a full field.
  int allowed = -1;
  if (s.limitCompositionToField && textLength + compositionLength > field->maxLength) {
    // The composition may fill only the room left: a limit of 10, a text of 8 and a composition of
    // 5 allow 2.
    allowed = field->maxLength - textLength;
    if (allowed < 0) allowed = 0;
  }
  if (s.maxCompositionLength > 0 && s.maxCompositionLength < compositionLength) {
    // When both limits are exceeded the smaller one wins: 2 from the field and 1 from the
    // composition limit give 1.
    allowed = allowed < 0 || s.maxCompositionLength < allowed ? s.maxCompositionLength : allowed;
  }
  if (allowed < 0) return;
  HWND window = MainWindowHandle();
  HIMC context = g_SystemApi.ImmGetContext(window);
  if (context == nullptr) return;
  ZkWChar current[INPUT_COMPOSITION_UNITS];
  // The text is read afresh from the IME, because s.composition dates from the last message and
  // the IME's own text may differ by now.
  const int units = ReadCompositionString(context, GCS_COMPSTR, current, INPUT_COMPOSITION_UNITS);
  if (KeyInput_MeasureInCharFormat(current, units) > allowed) {
    // Cut after the last whole character that fits.
    int cut = 0;
    while (cut < units) {
      // Kind 1 marks the first half of a surrogate pair, which is stepped over as two units so
      // that the cut never splits it.
      const int step = CharKindAt(current, cut) == 1 ? 2 : 1;
      if (KeyInput_MeasureInCharFormat(current, cut + step) > allowed) break;
      cut += step;
    }
    current[cut] = 0;
    // The old composition is cancelled before the shortened one is set; the length passed is in
    // bytes.
    g_SystemApi.ImmNotifyIME(context, NI_COMPOSITIONSTR, CPS_CANCEL, 0);
    g_SystemApi.ImmSetCompositionStringW(context, SCS_SETSTR, current, DWORD(cut) * 2, nullptr, 0);
  }
  g_SystemApi.ImmReleaseContext(window, context);
}

int ReadClipboardForEditor(ZkWChar* buffer, int64_t capacityUnits) { return ReadClipboardText(buffer, capacityUnits); }
int WriteClipboardForEditor(const ZkWChar* text) { return WriteClipboardText(text); }

// Gives KeyInput_ProcessTyped its key state, clipboard and clock. The entries are positional and
// must follow the field order of KeyInputEnv.
const KeyInputEnv kEditorEnv = {TestKeyDown, ReadClipboardForEditor, WriteClipboardForEditor, QueryNowMilliCount};

// The IME serves a field that takes double-byte characters.
void FollowActiveFieldWithIme() {
  const KeyInputRecord* field = KeyInput_Lookup(g_InputChar.activeKeyInput);
  g_InputChar.imeOnForField = field != nullptr && !field->singleByteOnly && !field->numbersOnly ? 1 : 0;
  ApplyImeEnableState(0);
}

int CountKeyInputs() {
  int count = 0;
  for (const KeyInputRecord& field : g_InputChar.keyInputs) count += field.inUse ? 1 : 0;
  return count;
}

}  // namespace

// The re-open runs even with no active field. Returns 0 when no field is active or the active one
// has ended, and -1 when the active handle no longer leads to a field. The composition is trimmed
// before the editor takes the typed characters.
int ProcessKeyInput() {
  EnsureSystemApi();
  InputCharState& s = g_InputChar;
  if (s.imeRestoreStep == 1) ReopenIme();
  if (s.activeKeyInput == -1) return 0;
  KeyInputRecord* field = KeyInput_Lookup(s.activeKeyInput);
  if (field == nullptr) return -1;
  if (field->ended) return 0;
  LimitComposition(field);
  return KeyInput_ProcessTyped(&kEditorEnv);
}

int DeleteAllKeyInputs() {
  KeyInput_DeleteAll();
  // No field is left to ask for the IME, so it stays on only if the general setting wants it.
  g_InputChar.imeOnForField = 0;
  ApplyImeEnableState(0);
  return 0;
}

// ---------------------------------------------------------------------------------------
// Key-input fields (public)
// ---------------------------------------------------------------------------------------

int CreateKeyInput(int maxLength, int cancelAllowed, int singleByteOnly, int numbersOnly, int doubleByteOnly,
                   int multiLine) {
  return KeyInput_Create(maxLength, cancelAllowed, singleByteOnly, numbersOnly, doubleByteOnly, multiLine);
}

int DeleteKeyInput(int handle) {
  // Noted before the deletion, which may change the active handle.
  const int wasActive = handle == g_InputChar.activeKeyInput;
  if (KeyInput_Delete(handle) != 0) return -1;
  if (wasActive || CountKeyInputs() == 0) FollowActiveFieldWithIme();
  return 0;
}

// A handle of -1 deactivates without choosing another field. Otherwise the ended and cancelled
// marks are cleared, since ProcessKeyInput passes over an ended field. An invalid handle changes
// nothing.
int ActivateKeyInput(int handle) {
  InputCharState& s = g_InputChar;
  if (handle != -1) {
    KeyInputRecord* field = KeyInput_Lookup(handle);
    if (field == nullptr) return -1;
    field->ended = 0;
    field->cancelled = 0;
  }
  s.activeKeyInput = handle;
  // Keys typed while no field listened are not meant for this one.
  ClearInputCharRing();
  FollowActiveFieldWithIme();
  return 0;
}

int QueryKeyInputState(int handle) {
  const KeyInputRecord* field = KeyInput_Lookup(handle);
  if (field == nullptr) return -1;
  // Tested before ended, so a field carrying both marks reports 2 and not 1.
  if (field->cancelled) return 2;
  return field->ended ? 1 : 0;
}

int ReadKeyInputText(int handle, wchar_t* buffer, int capacityUnits) {
  const KeyInputRecord* field = KeyInput_Lookup(handle);
  if (field == nullptr || buffer == nullptr || capacityUnits < 1) return -1;
  // One unit is kept for the terminator: 10 units into a buffer of 6 copy 5, or 4 if the cut would
  // split a pair.
  int units = field->length < capacityUnits - 1 ? field->length : capacityUnits - 1;
  // A surrogate pair is copied whole or not at all.
  if (units > 0 && units < field->length && CharKindAt(field->text, units) == 2) units--;
  std::memcpy(buffer, field->text, size_t(units) * sizeof(wchar_t));
  buffer[units] = 0;
  // The full length is returned, not the copied one, so a result of capacityUnits or more tells
  // the caller the text was cut.
  return field->length;
}

int WriteKeyInputText(int handle, const wchar_t* text) { return KeyInput_SetText(handle, text); }
