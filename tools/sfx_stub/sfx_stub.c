/* Self-extractor stub: a Windows GUI program that finds the archive stream
   appended to its own file, reads the settings carried in it, and unpacks
   the directories and files into the unzip directory, then runs the setup
   program when the settings name one.

   Windows (resources in sfx_stub.rc): with "ShowMain" the main window shows
   the unzip-to folder (editable, with Browse), Unzip and Close, and while
   unpacking a progress bar and two status texts; without it the progress
   window shows while the files are unpacked, and nothing waits for input.
   An encrypted archive without -pwd asks in the password prompt. With
   "ShowFin" the finished notice follows. Window sizes ("MainWidth", ...)
   and texts ("MainTitle", "MainUnzipBtn", "PwCaption", ...) come from the
   settings; "AutoExit" closes the main window once the files are unpacked.

   Switches: -pwd <password>, -unzipDir <dir>, -ap <setup arguments>,
   -log (errors also go to sfxErrorLog.txt), -verbose (names as unpacked,
   on standard output), -debug (as -verbose), -cleanup (remove the unpacked
   files after a setup program that was waited for). The password value is
   overwritten in the process's command line as soon as it has been copied,
   so it does not stay visible in process listings, and the copy is wiped
   after the key is derived. */
#include <windows.h>
#include <commctrl.h>
#include <shlobj.h>

#include "crypt.h"
#include "inflate.h"
#include "sfx_ids.h"

#define ENTRY_MARKER 0x6d27e59bu
#define STORED_BIT 0x80000000u
#define MAX_CHUNK 2048576u
#define MAX_PLAIN (1u << 21)
#define PATH_CHARS 4096

/* The start signature is composed at run time from a high byte kept in a
   variable and a 24-bit constant, so neither word stands whole in this
   image. */
static volatile unsigned char g_markerHigh = 0x5a;
static volatile unsigned char g_checkHigh = 0xa6;
static const char kCheckText[4] = {'V', 'n', 'S', 'x'};

/* ---- Small helpers (no C runtime is linked) ---- */

void* memset(void* d, int c, size_t n) {
  unsigned char* p = (unsigned char*)d;
  while (n--) *p++ = (unsigned char)c;
  return d;
}

void* memcpy(void* d, const void* s, size_t n) {
  unsigned char* p = (unsigned char*)d;
  const unsigned char* q = (const unsigned char*)s;
  while (n--) *p++ = *q++;
  return d;
}

static void wipe(volatile void* p, size_t n) {
  volatile unsigned char* q = (volatile unsigned char*)p;
  while (n--) *q++ = 0;
}

static size_t wlen(const WCHAR* s) {
  size_t n = 0;
  while (s[n]) n++;
  return n;
}

static int wcopy(WCHAR* d, size_t cap, const WCHAR* s) {
  size_t n = wlen(s);
  if (n + 1 > cap) return 0;
  memcpy(d, s, (n + 1) * sizeof(WCHAR));
  return 1;
}

static int wappend(WCHAR* d, size_t cap, const WCHAR* s) {
  size_t n = wlen(d);
  return wcopy(d + n, cap - n, s);
}

static int wequal(const WCHAR* a, const WCHAR* b, size_t n) {
  for (size_t i = 0; i < n; i++)
    if (a[i] != b[i]) return 0;
  return 1;
}

static int sameBytes(const unsigned char* a, const char* b, size_t n) {
  for (size_t i = 0; i < n; i++)
    if (a[i] != (unsigned char)b[i]) return 0;
  return 1;
}

static unsigned le16(const unsigned char* p) { return p[0] | (unsigned)p[1] << 8; }
static unsigned le32(const unsigned char* p) { return le16(p) | (unsigned)le16(p + 2) << 16; }

/* ---- Messages ---- */

static int g_logToFile, g_verbose;

static void writeTo(HANDLE h, const WCHAR* text) {
  DWORD written;
  static char buf[4 * PATH_CHARS * 3];
  int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, buf, sizeof buf, NULL, NULL);
  if (n > 1) WriteFile(h, buf, (DWORD)(n - 1), &written, NULL);
}

static void say(const WCHAR* a, const WCHAR* b) {
  HANDLE h = GetStdHandle(STD_OUTPUT_HANDLE);
  writeTo(h, a);
  if (b) writeTo(h, b);
  writeTo(h, L"\r\n");
}

static WCHAR g_lastError[PATH_CHARS];

static int fail(const WCHAR* a, const WCHAR* b) {
  g_lastError[0] = 0;
  wappend(g_lastError, PATH_CHARS, a);
  if (b) wappend(g_lastError, PATH_CHARS, b);
  HANDLE h = GetStdHandle(STD_ERROR_HANDLE);
  writeTo(h, a);
  if (b) writeTo(h, b);
  writeTo(h, L"\r\n");
  if (g_logToFile) {
    HANDLE f = CreateFileW(L"sfxErrorLog.txt", FILE_APPEND_DATA, FILE_SHARE_READ, NULL,
                           OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    if (f != INVALID_HANDLE_VALUE) {
      writeTo(f, a);
      if (b) writeTo(f, b);
      writeTo(f, L"\r\n");
      CloseHandle(f);
    }
  }
  return 0;
}

/* ---- Command line ---- */

typedef struct {
  WCHAR password[256];
  int havePassword;
  WCHAR unzipDir[PATH_CHARS];
  WCHAR setupArgs[PATH_CHARS];
  int haveSetupArgs;
  int cleanup;
} Options;

/* Finds the next argument of the command line in place: [*start, *end),
   quotes included; returns 0 at the end. */
static int nextArg(WCHAR* p, WCHAR** start, WCHAR** end) {
  while (*p == L' ' || *p == L'\t') p++;
  if (!*p) return 0;
  *start = p;
  int quoted = 0;
  while (*p && (quoted || (*p != L' ' && *p != L'\t'))) {
    if (*p == L'"') quoted = !quoted;
    p++;
  }
  *end = p;
  return 1;
}

/* Copies an argument without its quotes. */
static int argValue(const WCHAR* s, const WCHAR* e, WCHAR* out, size_t cap) {
  size_t n = 0;
  for (; s < e; s++) {
    if (*s == L'"') continue;
    if (n + 1 >= cap) return 0;
    out[n++] = *s;
  }
  out[n] = 0;
  return 1;
}

static int isSwitch(const WCHAR* s, const WCHAR* e, const WCHAR* name) {
  size_t n = wlen(name);
  return (size_t)(e - s) == n && wequal(s, name, n);
}

static int parseOptions(Options* o) {
  WCHAR* line = GetCommandLineW();
  WCHAR *s, *e;
  if (!nextArg(line, &s, &e)) return 1; /* the program's own name */
  line = e;
  while (nextArg(line, &s, &e)) {
    line = e;
    WCHAR *vs = NULL, *ve = NULL;
    int takesValue = isSwitch(s, e, L"-pwd") || isSwitch(s, e, L"-unzipDir") ||
                     isSwitch(s, e, L"-ap");
    if (takesValue && !nextArg(line, &vs, &ve)) return fail(L"Missing value after a switch.", NULL);
    if (takesValue) line = ve;
    if (isSwitch(s, e, L"-pwd")) {
      int ok = argValue(vs, ve, o->password, 256);
      /* Overwrite the password where the process keeps its command line. */
      for (WCHAR* q = vs; q < ve; q++) *q = L'*';
      if (!ok) return fail(L"The password is too long.", NULL);
      o->havePassword = 1;
    } else if (isSwitch(s, e, L"-unzipDir")) {
      if (!argValue(vs, ve, o->unzipDir, PATH_CHARS)) return fail(L"Path too long.", NULL);
    } else if (isSwitch(s, e, L"-ap")) {
      if (!argValue(vs, ve, o->setupArgs, PATH_CHARS)) return fail(L"Arguments too long.", NULL);
      o->haveSetupArgs = 1;
    } else if (isSwitch(s, e, L"-log")) {
      g_logToFile = 1;
    } else if (isSwitch(s, e, L"-verbose") || isSwitch(s, e, L"-debug")) {
      g_verbose = 1;
    } else if (isSwitch(s, e, L"-cleanup")) {
      o->cleanup = 1;
    }
  }
  return 1;
}

/* ---- The archive in our own file ---- */

typedef struct {
  const unsigned char* p;
  size_t size, pos;
} Stream;

static const unsigned char* need(Stream* s, size_t n) {
  if (s->size - s->pos < n) return NULL;
  const unsigned char* p = s->p + s->pos;
  s->pos += n;
  return p;
}

static int mapSelf(Stream* s) {
  WCHAR self[PATH_CHARS];
  DWORD n = GetModuleFileNameW(NULL, self, PATH_CHARS);
  if (n == 0 || n >= PATH_CHARS) return fail(L"Cannot find the program's own file.", NULL);
  HANDLE f = CreateFileW(self, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
  if (f == INVALID_HANDLE_VALUE) return fail(L"Cannot open ", self);
  LARGE_INTEGER size;
  HANDLE m = GetFileSizeEx(f, &size) && size.HighPart == 0
                 ? CreateFileMappingW(f, NULL, PAGE_READONLY, 0, 0, NULL)
                 : NULL;
  CloseHandle(f);
  if (!m) return fail(L"Cannot map ", self);
  s->p = (const unsigned char*)MapViewOfFile(m, FILE_MAP_READ, 0, 0, 0);
  CloseHandle(m);
  s->size = size.LowPart;
  s->pos = 0;
  return s->p ? 1 : fail(L"Cannot map ", self);
}

static int findStart(Stream* s) {
  unsigned marker = (unsigned)g_markerHigh << 24 | 0x3c91e7u;
  unsigned check = (unsigned)g_checkHigh << 24 | 0x1f4d82u;
  for (size_t i = 0; i + 8 <= s->size; i++) {
    if (le32(s->p + i) == marker && le32(s->p + i + 4) == check) {
      s->pos = i + 8;
      return 1;
    }
  }
  return fail(L"No archive was found in this program.", NULL);
}

/* ---- Settings (the xmlConfig argument) ---- */

static const char* g_config;
static size_t g_configLen;

/* The text of element <key>, entity-decoded, as UTF-16; empty if absent. */
static void setting(const char* key, WCHAR* out, size_t cap) {
  char open[64], close[64];
  size_t k = 0;
  out[0] = 0;
  while (key[k] && k < 60) {
    open[k + 1] = close[k + 2] = key[k];
    k++;
  }
  open[0] = close[0] = '<';
  close[1] = '/';
  open[k + 1] = close[k + 2] = '>';
  size_t no = k + 2, nc = k + 3;
  for (size_t i = 0; i + no <= g_configLen; i++) {
    size_t j = 0;
    while (j < no && g_config[i + j] == open[j]) j++;
    if (j < no) continue;
    size_t from = i + no, to = from;
    while (to + nc <= g_configLen) {
      size_t m = 0;
      while (m < nc && g_config[to + m] == close[m]) m++;
      if (m == nc) break;
      to++;
    }
    if (to + nc > g_configLen) return;
    char text[PATH_CHARS];
    size_t n = 0;
    static const char* const ents[5][2] = {
        {"&amp;", "&"}, {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&apos;", "'"}};
    for (size_t a = from; a < to && n + 1 < sizeof text;) {
      int hit = 0;
      for (int e = 0; e < 5 && !hit; e++) {
        const char* en = ents[e][0];
        size_t el = 0;
        while (en[el] && a + el < to && g_config[a + el] == en[el]) el++;
        if (!en[el]) {
          text[n++] = ents[e][1][0];
          a += el;
          hit = 1;
        }
      }
      if (!hit) text[n++] = g_config[a++];
    }
    text[n] = 0;
    if (!MultiByteToWideChar(CP_UTF8, 0, text, -1, out, (int)cap)) out[0] = 0;
    return;
  }
}

static int settingOn(const char* key) {
  WCHAR v[16];
  setting(key, v, 16);
  if (wequal(v, L"true", 5)) return 1;
  int n = 0, neg = v[0] == L'-';
  for (const WCHAR* p = v + neg; *p >= L'0' && *p <= L'9'; p++) n = n * 10 + (*p - L'0');
  return n != 0;
}

static int readArgs(Stream* s) {
  for (int count = 0; count < 200; count++) {
    const unsigned char* p = need(s, 2);
    if (!p) return fail(L"The archive's arguments are damaged.", NULL);
    unsigned nameLen = le16(p);
    if (nameLen == 0) return 1;
    const unsigned char* name = need(s, nameLen);
    const unsigned char* vl = need(s, 2);
    const unsigned char* value = vl ? need(s, le16(vl)) : NULL;
    if (!name || !value) return fail(L"The archive's arguments are damaged.", NULL);
    if (nameLen == 9 && sameBytes(name, "xmlConfig", 9)) {
      g_config = (const char*)value;
      g_configLen = le16(vl);
    }
  }
  return 1;
}

/* ---- Decryption: MD5 for the key, AES-CBC with PKCS#7 ---- */

static SfxAes g_aes;

/* The key: MD5(password), then MD5(password "2") in part or whole. */
static int makeKey(const WCHAR* password, int code, UINT codePage) {
  unsigned char pw[1024], key[32];
  int n = WideCharToMultiByte(codePage, 0, password, -1, (char*)pw, sizeof pw - 1, NULL, NULL);
  if (n <= 0) return 0;
  n--;
  sfx_md5(pw, (size_t)n, key);
  pw[n] = '2';
  sfx_md5(pw, (size_t)n + 1, key + 16);
  wipe(pw, sizeof pw);
  int ok = sfx_aes_key(&g_aes, key, code == 0 ? 16 : code == 1 ? 24 : 32);
  wipe(key, sizeof key);
  return ok;
}

/* Decrypts one item in place; returns its plain length or -1. */
static long decryptItem(unsigned char* data, DWORD n) {
  return sfx_aes_cbc_decrypt(&g_aes, data, n);
}

/* ---- Windows ---- */

static HINSTANCE g_inst;
static HWND g_progressOwner; /* the main or progress window while unpacking */
static int g_progressBar, g_cancelled, g_busy;
static size_t g_progressBase, g_progressTotal;

static int settingInt(const char* key) {
  WCHAR v[16];
  setting(key, v, 16);
  int n = 0;
  for (const WCHAR* p = v; *p >= L'0' && *p <= L'9'; p++) n = n * 10 + (*p - L'0');
  return n;
}

/* A control's text (id 0: the window's title) from a setting, when set. */
static void textFrom(HWND w, int id, const char* key) {
  WCHAR v[PATH_CHARS];
  setting(key, v, PATH_CHARS);
  if (!v[0]) return;
  if (id)
    SetDlgItemTextW(w, id, v);
  else
    SetWindowTextW(w, v);
}

static void sizeFrom(HWND w, const char* widthKey, const char* heightKey) {
  int cx = settingInt(widthKey), cy = settingInt(heightKey);
  if (cx <= 0 && cy <= 0) return;
  RECT r;
  GetWindowRect(w, &r);
  SetWindowPos(w, NULL, 0, 0, cx > 0 ? cx : r.right - r.left, cy > 0 ? cy : r.bottom - r.top,
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

/* Handles the messages waiting, so the windows paint and Close is seen. */
static void pump(void) {
  MSG m;
  while (PeekMessageW(&m, NULL, 0, 0, PM_REMOVE)) {
    if (m.message == WM_QUIT) {
      g_cancelled = 1;
      continue;
    }
    if (!g_progressOwner || !IsDialogMessageW(g_progressOwner, &m)) {
      TranslateMessage(&m);
      DispatchMessageW(&m);
    }
  }
}

/* Progress of the unpacking: the share of the archive read so far, and the
   entry being unpacked. */
static void showProgress(size_t pos, const WCHAR* name) {
  if (!g_progressOwner) return;
  size_t total = g_progressTotal > g_progressBase ? g_progressTotal - g_progressBase : 1;
  size_t done = pos > g_progressBase ? pos - g_progressBase : 0;
  SendDlgItemMessageW(g_progressOwner, g_progressBar, PBM_SETPOS,
                      (WPARAM)(done >= total ? 1000 : (unsigned long long)done * 1000 / total), 0);
  if (name && g_progressBar == IDC_PROGRESS) SetDlgItemTextW(g_progressOwner, IDC_STATUS1, name);
  pump();
}

static void showError(HWND owner, const WCHAR* title) {
  MessageBoxW(owner, g_lastError[0] ? g_lastError : L"The files could not be unpacked.", title,
              MB_OK | MB_ICONERROR);
}

typedef struct {
  WCHAR* out;
  DWORD cap;
} PasswordAsk;

static INT_PTR CALLBACK passwordProc(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_INITDIALOG) {
    SetWindowLongPtrW(w, DWLP_USER, lp);
    textFrom(w, 0, "PwTitle");
    textFrom(w, IDC_PW_CAPTION, "PwCaption");
    textFrom(w, IDOK, "PwdOkBtn");
    textFrom(w, IDCANCEL, "PwdCancelBtn");
    sizeFrom(w, "PwWidth", "PwHeight");
    return TRUE;
  }
  if (msg == WM_COMMAND && (LOWORD(wp) == IDOK || LOWORD(wp) == IDCANCEL)) {
    PasswordAsk* a = (PasswordAsk*)GetWindowLongPtrW(w, DWLP_USER);
    if (LOWORD(wp) == IDOK) GetDlgItemTextW(w, IDC_PW_EDIT, a->out, (int)a->cap);
    SetDlgItemTextW(w, IDC_PW_EDIT, L"");
    EndDialog(w, LOWORD(wp) == IDOK);
    return TRUE;
  }
  return FALSE;
}

/* The password prompt; 0 when it was cancelled. */
static int askPassword(HWND owner, WCHAR* out, DWORD cap) {
  PasswordAsk a = {out, cap};
  out[0] = 0;
  return DialogBoxParamW(g_inst, MAKEINTRESOURCEW(IDD_PASSWORD), owner, passwordProc,
                         (LPARAM)&a) == 1;
}

static INT_PTR CALLBACK finishedProc(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
  (void)lp;
  if (msg == WM_INITDIALOG) {
    textFrom(w, 0, "FinTitle");
    textFrom(w, IDC_FIN_CAPTION, "FinCaption");
    textFrom(w, IDOK, "FinOkBtn");
    sizeFrom(w, "FinWidth", "FinHeight");
    return TRUE;
  }
  if (msg == WM_COMMAND && (LOWORD(wp) == IDOK || LOWORD(wp) == IDCANCEL)) {
    EndDialog(w, 1);
    return TRUE;
  }
  return FALSE;
}

static INT_PTR CALLBACK progressProc(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
  (void)wp;
  (void)lp;
  if (msg == WM_INITDIALOG) {
    textFrom(w, 0, "ProgressTitle");
    textFrom(w, IDC_PROG_CAPTION, "ProgressCaption");
    sizeFrom(w, "ProgressWidth", "ProgressHeight");
    SendDlgItemMessageW(w, IDC_PROG_BAR, PBM_SETRANGE, 0, MAKELPARAM(0, 1000));
    return TRUE;
  }
  return FALSE;
}

static void browse(HWND w) {
  WCHAR path[MAX_PATH];
  BROWSEINFOW bi;
  memset(&bi, 0, sizeof bi);
  bi.hwndOwner = w;
  bi.pszDisplayName = path;
  bi.ulFlags = BIF_RETURNONLYFSDIRS | BIF_NEWDIALOGSTYLE;
  CoInitialize(NULL);
  LPITEMIDLIST item = SHBrowseForFolderW(&bi);
  if (item) {
    if (SHGetPathFromIDListW(item, path)) SetDlgItemTextW(w, IDC_UNZIP_DIR, path);
    CoTaskMemFree(item);
  }
  CoUninitialize();
}

/* What the main window's Unzip runs: set by run(). */
static int (*g_unzipFromMain)(HWND main, const WCHAR* dir);
static int g_mainResult = -1;

static INT_PTR CALLBACK mainProc(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_INITDIALOG) {
    WCHAR title[256];
    if (LoadStringW(g_inst, IDS_TITLE, title, 256)) SetWindowTextW(w, title);
    textFrom(w, 0, "MainTitle");
    textFrom(w, IDC_INSTRUCT, "MainCaption");
    textFrom(w, IDC_UNZIP_LABEL, "MainUnzipLabel");
    textFrom(w, IDOK, "MainUnzipBtn");
    textFrom(w, IDCANCEL, "MainCloseBtn");
    textFrom(w, IDC_BROWSE, "MainBrowseBtn");
    sizeFrom(w, "MainWidth", "MainHeight");
    SetDlgItemTextW(w, IDC_UNZIP_DIR, (const WCHAR*)lp);
    SendDlgItemMessageW(w, IDC_PROGRESS, PBM_SETRANGE, 0, MAKELPARAM(0, 1000));
    return TRUE;
  }
  if (msg == WM_COMMAND) {
    switch (LOWORD(wp)) {
      case IDC_BROWSE:
        browse(w);
        return TRUE;
      case IDOK: {
        WCHAR dir[PATH_CHARS];
        GetDlgItemTextW(w, IDC_UNZIP_DIR, dir, PATH_CHARS);
        EnableWindow(GetDlgItem(w, IDOK), FALSE);
        EnableWindow(GetDlgItem(w, IDC_BROWSE), FALSE);
        g_mainResult = g_unzipFromMain(w, dir);
        if (g_cancelled || (g_mainResult == 0 && settingOn("AutoExit"))) {
          DestroyWindow(w);
          return TRUE;
        }
        /* After a failure another folder may be tried; after success the
           files are there and Unzip stays off. */
        if (g_mainResult != 0) {
          EnableWindow(GetDlgItem(w, IDOK), TRUE);
          EnableWindow(GetDlgItem(w, IDC_BROWSE), TRUE);
        }
        return TRUE;
      }
      case IDCANCEL:
        g_cancelled = 1;
        /* While unpacking, the unpacking stops first and then closes. */
        if (!g_busy) DestroyWindow(w);
        return TRUE;
    }
  }
  if (msg == WM_CLOSE) {
    g_cancelled = 1;
    if (!g_busy) DestroyWindow(w);
    return TRUE;
  }
  if (msg == WM_DESTROY) {
    PostQuitMessage(0);
    return TRUE;
  }
  return FALSE;
}

/* Runs the main window until it closes; its result is that of the last
   unzip (-1 when none ran). */
static int runMainWindow(const WCHAR* dir) {
  HWND w = CreateDialogParamW(g_inst, MAKEINTRESOURCEW(IDD_MAIN), NULL, mainProc, (LPARAM)dir);
  if (!w) return fail(L"Cannot open the main window.", NULL), 9;
  HACCEL acc = LoadAcceleratorsW(g_inst, MAKEINTRESOURCEW(IDA_MAIN));
  ShowWindow(w, SW_SHOW);
  MSG m;
  while (GetMessageW(&m, NULL, 0, 0) > 0) {
    if (acc && TranslateAcceleratorW(w, acc, &m)) continue;
    if (!IsDialogMessageW(w, &m)) {
      TranslateMessage(&m);
      DispatchMessageW(&m);
    }
  }
  return g_mainResult;
}

/* ---- Unpacking ---- */

typedef struct {
  WCHAR** paths;
  unsigned count, cap;
} Written;

static unsigned char* g_chunk;
static unsigned char* g_plain;

static void remember(Written* w, const WCHAR* path) {
  if (w->count == w->cap) {
    unsigned cap = w->cap ? w->cap * 2 : 64;
    HANDLE heap = GetProcessHeap();
    WCHAR** p = w->paths ? HeapReAlloc(heap, 0, w->paths, cap * sizeof *p)
                         : HeapAlloc(heap, 0, cap * sizeof *p);
    if (!p) return;
    w->paths = p;
    w->cap = cap;
  }
  size_t n = (wlen(path) + 1) * sizeof(WCHAR);
  WCHAR* copy = HeapAlloc(GetProcessHeap(), 0, n);
  if (!copy) return;
  memcpy(copy, path, n);
  w->paths[w->count++] = copy;
}

/* The name made relative: leading separators and a drive are dropped.
   Null when it then names nothing, or has a ".." step or a ":" (another
   drive or a stream), so that nothing lands outside the unzip directory. */
static WCHAR* safeName(WCHAR* name) {
  if (name[0] && name[1] == L':') name += 2;
  while (*name == L'/' || *name == L'\\') name++;
  if (!*name) return NULL;
  const WCHAR* step = name;
  for (const WCHAR* p = name;; p++) {
    if (*p == L':') return NULL;
    if (*p == L'/' || *p == L'\\' || *p == 0) {
      if (p - step == 2 && step[0] == L'.' && step[1] == L'.') return NULL;
      if (*p == 0) return name;
      step = p + 1;
    }
  }
}

/* Creates every directory on the way to path (the last step too when
   withLast). */
static int makeDirs(WCHAR* path, int withLast) {
  size_t n = wlen(path);
  for (size_t i = 3; i <= n; i++) {
    if (path[i] != L'\\' && !(withLast && i == n)) continue;
    WCHAR keep = path[i];
    path[i] = 0;
    if (!CreateDirectoryW(path, NULL) && GetLastError() != ERROR_ALREADY_EXISTS) {
      DWORD a = GetFileAttributesW(path);
      if (a == INVALID_FILE_ATTRIBUTES || !(a & FILE_ATTRIBUTE_DIRECTORY)) {
        path[i] = keep;
        return fail(L"Cannot create the directory ", path);
      }
    }
    path[i] = keep;
  }
  return 1;
}

static void setTimes(const WCHAR* path, const FILETIME* local, int dir) {
  FILETIME utc;
  if (!LocalFileTimeToFileTime(local, &utc)) return;
  HANDLE h = CreateFileW(path, FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                         OPEN_EXISTING, dir ? FILE_FLAG_BACKUP_SEMANTICS : 0, NULL);
  if (h == INVALID_HANDLE_VALUE) return;
  SetFileTime(h, &utc, &utc, &utc);
  CloseHandle(h);
}

/* Writes a file's chunks to out, or reads them past when out is null. */
static int writeChunks(Stream* s, HANDLE out, int encrypted) {
  for (;;) {
    const unsigned char* w = need(s, 4);
    if (!w) return fail(L"The archive ends inside a file.", NULL);
    unsigned word = le32(w), n = word & ~STORED_BIT;
    if (word == 0) return 1;
    if (n >= MAX_CHUNK) return fail(L"A chunk of the archive is too large.", NULL);
    const unsigned char* data = need(s, n);
    if (!data) return fail(L"The archive ends inside a file.", NULL);
    if (!out) continue;
    if (g_cancelled) return fail(L"Unpacking was cancelled.", NULL);
    showProgress(s->pos, NULL);
    memcpy(g_chunk, data, n);
    long len = encrypted ? decryptItem(g_chunk, n) : (long)n;
    if (len < 0) return fail(L"A chunk could not be decrypted.", NULL);
    const unsigned char* plain = g_chunk;
    if (!(word & STORED_BIT)) {
      len = sfx_inflate(g_chunk, (size_t)len, g_plain, MAX_PLAIN);
      if (len < 0) return fail(L"A chunk of the archive is damaged.", NULL);
      plain = g_plain;
    }
    DWORD written;
    if (!WriteFile(out, plain, (DWORD)len, &written, NULL) || written != (DWORD)len)
      return fail(L"Writing a file failed.", NULL);
  }
}

/* Unpacks one record; returns 1 to go on, 2 at the end record, 0 on a
   failure. */
static int unpackEntry(Stream* s, const WCHAR* base, int encrypted, Written* done) {
  const unsigned char* head = need(s, 5);
  if (!head || le32(head) != ENTRY_MARKER) return fail(L"The archive is damaged.", NULL);
  int type = head[4];
  if (type == 0) return 2;
  const unsigned char* nl = need(s, 2);
  unsigned nameLen = nl ? le16(nl) : 0;
  const unsigned char* rawName = nl ? need(s, nameLen) : NULL;
  const unsigned char* meta = need(s, 12);
  if (!rawName || !meta || (type != 1 && type != 2)) return fail(L"The archive is damaged.", NULL);
  memcpy(g_chunk, rawName, nameLen);
  long len = encrypted ? decryptItem(g_chunk, nameLen) : (long)nameLen;
  WCHAR name[PATH_CHARS];
  int wn = len > 0 ? MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, (const char*)g_chunk,
                                         (int)len, name, PATH_CHARS - 1)
                   : 0;
  if (wn <= 0) return fail(L"An entry name could not be read.", NULL);
  name[wn] = 0;
  WCHAR* rel = safeName(name);
  if (!rel) {
    fail(L"Skipped an unsafe entry name: ", name);
    return type == 2 && !writeChunks(s, NULL, encrypted) ? 0 : 1;
  }
  for (WCHAR* p = rel; *p; p++)
    if (*p == L'/') *p = L'\\';
  WCHAR path[PATH_CHARS];
  if (!wcopy(path, PATH_CHARS, base) || !wappend(path, PATH_CHARS, L"\\") ||
      !wappend(path, PATH_CHARS, rel))
    return fail(L"Path too long: ", rel);
  FILETIME local;
  local.dwLowDateTime = le32(meta);
  local.dwHighDateTime = le32(meta + 4);
  DWORD attributes = le32(meta + 8);
  if (type == 1) {
    if (!makeDirs(path, 1)) return 0;
    setTimes(path, &local, 1);
    if (g_verbose) say(L"created ", path);
    return 1;
  }
  if (!makeDirs(path, 0)) return 0;
  showProgress(s->pos, rel);
  HANDLE out = CreateFileW(path, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS,
                           (attributes & FILE_ATTRIBUTE_HIDDEN) ? FILE_ATTRIBUTE_HIDDEN
                                                                : FILE_ATTRIBUTE_NORMAL,
                           NULL);
  if (out == INVALID_HANDLE_VALUE) return fail(L"Cannot create ", path);
  int ok = writeChunks(s, out, encrypted);
  CloseHandle(out);
  if (!ok) return fail(L"Stopped at ", path);
  setTimes(path, &local, 0);
  if (attributes != FILE_ATTRIBUTE_ARCHIVE) SetFileAttributesW(path, attributes);
  remember(done, path);
  if (g_verbose) say(L"unpacked ", path);
  return 1;
}

/* The unzip directory offered: the switch, a new temporary directory, the
   settings' UnzipDir or DefaultDir, else the current directory. */
static int defaultDir(const Options* o, WCHAR* want) {
  if (o->unzipDir[0]) {
    wcopy(want, PATH_CHARS, o->unzipDir);
  } else if (settingOn("AutoTemp")) {
    WCHAR tmp[PATH_CHARS];
    DWORD n = GetTempPathW(PATH_CHARS - 40, tmp);
    if (n == 0 || n >= PATH_CHARS - 40 || !GetTempFileNameW(tmp, L"sfx", 0, want))
      return fail(L"Cannot make a temporary directory.", NULL);
    DeleteFileW(want);
  } else {
    setting("UnzipDir", want, PATH_CHARS);
    if (!want[0]) setting("DefaultDir", want, PATH_CHARS);
    if (!want[0]) wcopy(want, PATH_CHARS, L".");
  }
  return 1;
}

/* The directory made absolute and created. */
static int prepareDir(const WCHAR* want, WCHAR* dir) {
  DWORD n = GetFullPathNameW(want, PATH_CHARS, dir, NULL);
  if (n == 0 || n >= PATH_CHARS) return fail(L"Bad unzip directory: ", want);
  while (n > 3 && dir[n - 1] == L'\\') dir[--n] = 0;
  return makeDirs(dir, 1);
}

static int runSetup(const Options* o, const WCHAR* dir, int* waited) {
  WCHAR exe[PATH_CHARS], args[PATH_CHARS], cmd[3 * PATH_CHARS];
  setting("SetupExe", exe, PATH_CHARS);
  *waited = 0;
  if (!exe[0]) return 1;
  if (o->haveSetupArgs)
    wcopy(args, PATH_CHARS, o->setupArgs);
  else
    setting("SetupExeArgs", args, PATH_CHARS);
  cmd[0] = 0;
  wappend(cmd, 3 * PATH_CHARS, L"\"");
  wappend(cmd, 3 * PATH_CHARS, dir);
  wappend(cmd, 3 * PATH_CHARS, L"\\");
  wappend(cmd, 3 * PATH_CHARS, exe);
  wappend(cmd, 3 * PATH_CHARS, L"\"");
  if (args[0]) {
    wappend(cmd, 3 * PATH_CHARS, L" ");
    wappend(cmd, 3 * PATH_CHARS, args);
  }
  STARTUPINFOW si;
  PROCESS_INFORMATION pi;
  memset(&si, 0, sizeof si);
  si.cb = sizeof si;
  if (!CreateProcessW(NULL, cmd, NULL, NULL, FALSE, 0, NULL, dir, &si, &pi))
    return fail(L"Cannot start the setup program ", exe);
  if (settingOn("WaitForSetup")) {
    WaitForSingleObject(pi.hProcess, INFINITE);
    *waited = 1;
  }
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return 1;
}

static Stream g_s;
static int g_encrypted;
static size_t g_entriesStart;
static Written g_done;
static WCHAR g_unzippedTo[PATH_CHARS];

/* Unpacks every entry into the directory; 0, or the exit code of the
   failure. A later call starts again at the first entry. */
static int unzipTo(const WCHAR* want) {
  WCHAR dir[PATH_CHARS];
  if (!prepareDir(want, dir)) return 6;
  g_s.pos = g_entriesStart;
  g_done.count = 0;
  g_progressBase = g_entriesStart;
  g_progressTotal = g_s.size;
  int rc;
  while ((rc = unpackEntry(&g_s, dir, g_encrypted, &g_done)) == 1) {
  }
  if (rc == 0) return 7;
  showProgress(g_s.size, NULL);
  wcopy(g_unzippedTo, PATH_CHARS, dir);
  say(L"Unpacked into ", dir);
  return 0;
}

static void showFinished(HWND owner) {
  if (settingOn("ShowFin"))
    DialogBoxParamW(g_inst, MAKEINTRESOURCEW(IDD_FINISHED), owner, finishedProc, 0);
}

static int unzipFromMain(HWND w, const WCHAR* want) {
  g_progressOwner = w;
  g_progressBar = IDC_PROGRESS;
  g_busy = 1;
  int rc = unzipTo(want);
  g_busy = 0;
  g_progressOwner = NULL;
  if (rc != 0) {
    if (!g_cancelled) showError(w, L"Unzip");
    return rc;
  }
  SetDlgItemTextW(w, IDC_STATUS1, g_unzippedTo);
  SetDlgItemTextW(w, IDC_STATUS2, L"The files were unpacked.");
  showFinished(w);
  return 0;
}

/* Unpacking without the main window: the progress window shows, and no
   window waits for input unless the finished notice is asked for. */
static int unzipWithProgress(const WCHAR* want) {
  HWND w = CreateDialogParamW(g_inst, MAKEINTRESOURCEW(IDD_PROGRESS), NULL, progressProc, 0);
  g_progressOwner = w;
  g_progressBar = IDC_PROG_BAR;
  int rc = unzipTo(want);
  g_progressOwner = NULL;
  if (w) DestroyWindow(w);
  if (rc == 0) showFinished(NULL);
  return rc;
}

/* The password check of an encrypted archive: with -pwd one try, else the
   password prompt until the password is right or the prompt is cancelled. */
static int checkPassword(Options* o, int code, const unsigned char* check, unsigned checkLen) {
  /* The writer keys with the UTF-8 password; the ANSI form is the second
     try, for archives keyed that way. */
  static const UINT pages[2] = {CP_UTF8, CP_ACP};
  for (int attempt = 0; attempt < 5; attempt++) {
    if (!o->havePassword && !askPassword(NULL, o->password, 256)) {
      wipe(o->password, sizeof o->password);
      return fail(L"No password was given.", NULL);
    }
    int right = 0;
    for (int i = 0; i < 2 && !right; i++) {
      if (!makeKey(o->password, code, pages[i])) continue;
      memcpy(g_chunk, check, checkLen);
      right = decryptItem(g_chunk, checkLen) == 4 && sameBytes(g_chunk, kCheckText, 4);
    }
    wipe(o->password, sizeof o->password);
    if (right) return 1;
    fail(L"Decryption password is incorrect.", NULL);
    if (o->havePassword) return 0;
    WCHAR caption[256], title[256];
    setting("ErrPwdCaption", caption, 256);
    setting("ErrPwdTitle", title, 256);
    MessageBoxW(NULL, caption[0] ? caption : L"Decryption password is incorrect.",
                title[0] ? title : L"Password", MB_OK | MB_ICONERROR);
  }
  return 0;
}

static int run(void) {
  Options o;
  memset(&o, 0, sizeof o);
  if (!parseOptions(&o)) return 2;
  if (!mapSelf(&g_s) || !findStart(&g_s)) return 3;
  const unsigned char* head = need(&g_s, 6);
  if (!head) return fail(L"The archive header is damaged.", NULL), 3;
  g_encrypted = head[4] != 0;
  int code = head[5] > 1 ? 2 : head[5];
  if (!readArgs(&g_s)) return 3;
  if (g_verbose) {
    WCHAR made[64];
    setting("VersionCreatedBy", made, 64);
    say(L"Archive made by version ", made[0] ? made : L"prior to 14.3.0");
  }
  g_chunk = VirtualAlloc(NULL, MAX_CHUNK, MEM_COMMIT, PAGE_READWRITE);
  g_plain = VirtualAlloc(NULL, MAX_PLAIN, MEM_COMMIT, PAGE_READWRITE);
  if (!g_chunk || !g_plain) return fail(L"Out of memory.", NULL), 4;
  if (g_encrypted) {
    const unsigned char* n = need(&g_s, 1);
    const unsigned char* check = n ? need(&g_s, n[0]) : NULL;
    if (!check) return fail(L"The archive is damaged.", NULL), 5;
    if (!checkPassword(&o, code, check, n[0])) return 5;
  }
  g_entriesStart = g_s.pos;
  WCHAR want[PATH_CHARS];
  if (!defaultDir(&o, want)) return 6;
  int rc;
  if (settingOn("ShowMain")) {
    g_unzipFromMain = unzipFromMain;
    rc = runMainWindow(want);
    if (rc < 0) return 10; /* closed without unzipping */
  } else {
    rc = unzipWithProgress(want);
  }
  if (rc != 0) return rc;
  int waited;
  if (!runSetup(&o, g_unzippedTo, &waited)) return 8;
  if (waited && (o.cleanup || settingOn("DeleteAfterSetup")) && !settingOn("AutoExit"))
    for (unsigned i = g_done.count; i-- > 0;) DeleteFileW(g_done.paths[i]);
  return 0;
}

void entry(void) {
  g_inst = GetModuleHandleW(NULL);
  INITCOMMONCONTROLSEX icc = {sizeof icc, ICC_PROGRESS_CLASS};
  InitCommonControlsEx(&icc);
  UINT rc = (UINT)run();
  wipe(&g_aes, sizeof g_aes);
  ExitProcess(rc);
}
