// A stand-in for the WebView2 runtime, for tests only: built as
// WebView2Loader.dll and put beside lumoapp.exe in a test folder, it answers
// the two loader functions the shell calls and implements the few interfaces
// the shell uses (environment, controller, web view, settings, resource
// request and response, web message, new-window request, navigation). It
// writes each call to the file named by LUMO_STANDIN_LOG, then plays what a
// page would do: requests to the application origin and elsewhere, bridge
// calls, links, a resize, or navigations of the page and of its frames; and
// finally closes the window.
//
// The real runtime cannot be installed or run on the machines the tests run
// on (Linux, Wine 8); what the runtime itself does is checked on Windows by hand.
#define CINTERFACE
#define COBJMACROS
#include <windows.h>
#include <shlwapi.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "WebView2.h"

namespace {

// --- the log ---------------------------------------------------------------

FILE* log_file() {
  // The file is opened on the first call and then kept for the life of the process. Append mode
  // keeps what earlier runs wrote. An unset variable, or a path that cannot be opened, gives null,
  // and the null is remembered too.
  static FILE* file = [] {
    const char* path = std::getenv("LUMO_STANDIN_LOG");
    return path ? std::fopen(path, "ab") : nullptr;
  }();
  return file;
}

// Writes one record as one line. The text is formatted into a fixed buffer first, so a record
// longer than 4095 bytes is cut there. Callers pass texts that may hold line breaks through
// one_line() first.
void note(const char* format, ...) {
  va_list args;
  va_start(args, format);
  char line[4096];
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  if (FILE* file = log_file()) {
    std::fprintf(file, "%s\n", line);
    // Flushed after every record, so what was noted is not lost in the buffer if the process ends
    // abruptly.
    std::fflush(file);
  }
}

// UTF-16 to UTF-8 for the log, with a null pointer shown as "(null)". The length -1 makes the API
// count the terminator too: for a single e-acute n is 3 (two bytes and the zero), and the resize
// to n - 1 leaves the two bytes.
std::string narrow(const wchar_t* text) {
  if (!text) return "(null)";
  int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string out(size_t(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
  out.resize(size_t(n - 1));
  return out;
}

// Strings handed out through COM out parameters belong to the caller, who frees them with
// CoTaskMemFree, so they must come from CoTaskMemAlloc. The extra element is for the terminating
// zero, which the copy includes.
LPWSTR task_string(const std::wstring& text) {
  auto* out = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
  std::copy(text.c_str(), text.c_str() + text.size() + 1, out);
  return out;
}

// Newlines in logged texts would split a record.
std::string one_line(std::string text) {
  // Each character is replaced separately, so the length stays the same and a CR LF pair becomes
  // two bars: "A: 1", CR LF, "B: 2" turns into "A: 1||B: 2".
  for (char& c : text) {
    if (c == '\r' || c == '\n') c = '|';
  }
  return text;
}

// 64-bit FNV-1a, so the test can compare served bytes with the files.
uint64_t fnv1a(const std::string& bytes) {
  // An empty body hashes to this start value. Bytes are taken as unsigned, since a sign-extended
  // byte above 127 would flip the upper bits of the hash; the multiplication is meant to wrap at
  // 64 bits.
  uint64_t hash = 0xcbf29ce484222325ull;
  for (unsigned char c : bytes) hash = (hash ^ c) * 0x100000001b3ull;
  return hash;
}

// --- what happens next, one step per timer tick on the shell's thread --------

std::deque<std::function<void()>> steps;

// Takes one step off the queue and runs it. SetTimer timers repeat, so each one is killed when it
// fires and a new one is started if work is left; the shell's message loop runs in between. A tick
// that finds the queue empty does nothing.
void CALLBACK run_step(HWND, UINT, UINT_PTR timer, DWORD) {
  KillTimer(nullptr, timer);
  if (steps.empty()) return;
  // The step is moved out and removed before it is called, because steps change the queue
  // themselves: later() appends and navigate_page() pushes to the front.
  auto step = std::move(steps.front());
  steps.pop_front();
  step();
  if (!steps.empty()) SetTimer(nullptr, 0, 30, run_step);
}

// Queues a step behind those already waiting. A timer is started here if the queue was empty;
// otherwise run_step starts the next one. The timer has no window, so the calling thread must
// dispatch messages for it to fire. The queue has no lock: everything here runs on that one
// thread.
void later(std::function<void()> step) {
  bool idle = steps.empty();
  steps.push_back(std::move(step));
  if (idle) SetTimer(nullptr, 0, 30, run_step);
}

// `then` once `ready` holds, checked a step at a time.
void when(std::function<bool()> ready, std::function<void()> then) {
  // A failed check queues itself again at the back, so steps queued meanwhile run between two
  // checks. There is no time limit: the polling goes on until `ready` holds.
  later([ready, then] { ready() ? then() : when(ready, then); });
}

// Counts the Navigate calls. play_page compares it before and after a browser failure to learn
// that the shell has loaded a page again.
int navigations = 0;

// --- ShellExecuteW as the shell calls it, noted -------------------------------
// The runtime forbids modal UI inside its event handlers, and ShellExecuteW
// may show some: the shell's import of it is pointed here, so each call is
// noted with whether a handler was running.

int inside_handler = 0;
std::vector<std::string> shell_executed;  // every address, in order
using ShellExecuteFunction = HINSTANCE(WINAPI*)(HWND, LPCWSTR, LPCWSTR, LPCWSTR, LPCWSTR, INT);
// The address found in the import slot, stored by hook_shell_execute before it replaces the slot,
// so that noted_shell_execute can pass the call on.
ShellExecuteFunction real_shell_execute;

// Takes the place of ShellExecuteW in the import table, so its signature and calling convention
// must be exactly the same. The call is logged and recorded, then really made, and the shell gets
// the true result.
HINSTANCE WINAPI noted_shell_execute(HWND window, LPCWSTR verb, LPCWSTR file, LPCWSTR parameters, LPCWSTR folder, INT show) {
  // The suffix depends on inside_handler, which post, open_window and navigate_page raise around
  // their calls. The other events do not raise it, so a call made during those is logged without
  // the suffix.
  note("shell-execute %s%s", narrow(file).c_str(), inside_handler ? " inside a handler" : "");
  shell_executed.push_back(narrow(file));
  return real_shell_execute(window, verb, file, parameters, folder, show);
}

// Finds ShellExecuteW in the import table of the program itself (a null module name means the
// executable, not this DLL) and points its slot at noted_shell_execute. Calls from other modules,
// or through an address got from GetProcAddress, do not pass through that slot.
void hook_shell_execute() {
  auto* base = reinterpret_cast<BYTE*>(GetModuleHandleW(nullptr));
  auto* nt = reinterpret_cast<IMAGE_NT_HEADERS*>(base + reinterpret_cast<IMAGE_DOS_HEADER*>(base)->e_lfanew);
  const IMAGE_DATA_DIRECTORY& imports = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  // Addresses inside the image are offsets from its load base, hence the additions. The list of
  // imported DLLs has no count; a descriptor with a zero Name ends it.
  for (auto* dll = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress); dll->Name; dll++) {
    if (_stricmp(reinterpret_cast<char*>(base + dll->Name), "shell32.dll") != 0) continue;
    // Two parallel arrays: the first still holds the imported names, the second was filled with
    // the real addresses by the loader. They are stepped together, so the name found in one tells
    // which slot of the other to replace.
    auto* name = reinterpret_cast<IMAGE_THUNK_DATA*>(base + dll->OriginalFirstThunk);
    auto* slot = reinterpret_cast<IMAGE_THUNK_DATA*>(base + dll->FirstThunk);
    for (; name->u1.AddressOfData; name++, slot++) {
      // An import by ordinal has no name record; its value is a number and must not be followed as
      // an offset.
      if (IMAGE_SNAP_BY_ORDINAL(name->u1.Ordinal)) continue;
      auto* by_name = reinterpret_cast<IMAGE_IMPORT_BY_NAME*>(base + name->u1.AddressOfData);
      if (std::strcmp(reinterpret_cast<char*>(by_name->Name), "ShellExecuteW") != 0) continue;
      DWORD was;
      // The import table may lie in read-only memory, so the slot is made writable for the
      // exchange and its former protection is put back afterwards.
      VirtualProtect(&slot->u1.Function, sizeof slot->u1.Function, PAGE_READWRITE, &was);
      real_shell_execute = reinterpret_cast<ShellExecuteFunction>(slot->u1.Function);
      slot->u1.Function = reinterpret_cast<ULONG_PTR>(noted_shell_execute);
      // VirtualProtect needs somewhere to store the old protection even when it is of no interest;
      // `was` is reused for that.
      VirtualProtect(&slot->u1.Function, sizeof slot->u1.Function, was, &was);
      note("shell-execute noted");
    }
  }
}

// --- objects: a vtable of stubs with the used entries filled in --------------

HRESULT STDMETHODCALLTYPE not_implemented() { return E_NOTIMPL; }

// The common head of every object handed to the shell. COM expects the vtable pointer to be the
// first word of an object, and the methods cast interface pointers straight to their struct, so
// `base` must stay the first member of each struct and `vtable` the first member here.
struct Object {
  void* vtable;
  // Starts at 1 in make_object. The count is kept but frees nothing when it reaches zero.
  LONG references;
  std::vector<const IID*> iids;  // a newer interface's vtable holds the older ones'
};

// QueryInterface for all objects: IUnknown and each listed interface get the same pointer, which
// works because one vtable serves them all. Anything else gets null and E_NOINTERFACE, so leaving
// an IID out of the list makes the object look like one of an older runtime.
HRESULT STDMETHODCALLTYPE query(Object* self, REFIID iid, void** out) {
  bool known = IsEqualIID(iid, IID_IUnknown);
  for (const IID* one : self->iids) known = known || IsEqualIID(iid, *one);
  if (known) {
    *out = self;
    // The pointer handed out carries a reference for the caller, as COM requires.
    InterlockedIncrement(&self->references);
    return S_OK;
  }
  *out = nullptr;
  return E_NOINTERFACE;
}
ULONG STDMETHODCALLTYPE add_ref(Object* self) { return ULONG(InterlockedIncrement(&self->references)); }
// Returns the new count but never deletes, so objects stay valid until the process ends. The code
// relies on this: fetch() reads the response after the handler has returned, when the shell may
// have released it already.
ULONG STDMETHODCALLTYPE release(Object* self) { return ULONG(InterlockedDecrement(&self->references)); }

// A vtable of `size` entries, all stubs but the three of IUnknown.
template <typename Vtable>
Vtable* make_vtable() {
  // A C-style vtable struct holds nothing but function pointers, so its size divided by a
  // pointer's gives the number of methods.
  constexpr size_t entries = sizeof(Vtable) / sizeof(void*);
  auto** table = new void*[entries];
  // A method that is not filled in later answers E_NOTIMPL and leaves its out parameters
  // untouched.
  for (size_t i = 0; i < entries; i++) table[i] = reinterpret_cast<void*>(not_implemented);
  // The order is fixed by COM: QueryInterface, AddRef, Release.
  table[0] = reinterpret_cast<void*>(query);
  table[1] = reinterpret_cast<void*>(add_ref);
  table[2] = reinterpret_cast<void*>(release);
  return reinterpret_cast<Vtable*>(table);
}

// Makes an object with one reference, which belongs to whoever receives it first. T{} clears the
// other fields, and callers count on that: `response` starts null, `handled` and `cancel` start
// FALSE. T must have `base` as its first member.
template <typename T>
T* make_object(void* vtable, std::initializer_list<const IID*> iids) {
  auto* object = new T{};
  object->base = {vtable, 1, iids};
  return object;
}
template <typename T>
T* make_object(void* vtable, const IID& iid) {
  return make_object<T>(vtable, {&iid});
}

// The handlers the shell hands over, each with the reference the runtime
// takes; released at the end, when the shell should hold none of its own.
std::vector<std::pair<std::string, IUnknown*>> handlers;
// Takes a reference and remembers the handler under a name for the log. A handler registered for
// two events is listed twice and holds two references, which release_handlers allows for. The
// pointer must not be null.
void keep(const char* name, void* handler) {
  auto* unknown = static_cast<IUnknown*>(handler);
  IUnknown_AddRef(unknown);
  handlers.emplace_back(name, unknown);
}

// The objects the shell is given.
struct Environment { Object base; };
// `parent` is the shell's window. The scripted steps resize, activate and close the window through
// it, so they can run only after the controller was asked for.
struct Controller { Object base; HWND parent; };
struct WebView { Object base; };
struct Settings { Object base; };
struct Request { Object base; std::wstring uri, method; };
// `response` stays null unless the shell answers the request; fetch() reads that as "left to the
// network".
struct RequestArgs { Object base; Request* request; ICoreWebView2WebResourceResponse* response; };
struct Response { Object base; std::string body; int status; std::string reason, headers; };
struct MessageArgs { Object base; std::wstring source, text; };
struct NewWindowArgs { Object base; std::wstring uri; BOOL handled; BOOL user; };
// `cancel` is the shell's verdict: it starts FALSE, which lets the navigation go on, and is read
// back after the handler has returned.
struct NavigationArgs { Object base; std::wstring uri; BOOL user; BOOL cancel; UINT64 id; };
struct FailureArgs { Object base; COREWEBVIEW2_PROCESS_FAILED_KIND kind; };
struct CertificateArgs { Object base; std::wstring uri; std::wstring pem; COREWEBVIEW2_SERVER_CERTIFICATE_ERROR_ACTION action; };
struct Certificate { Object base; std::wstring pem; };
struct DevToolsArgs { Object base; std::wstring json; };
// One subscription to one developer-protocol event. `handler` is null until the shell adds one,
// and a second one would replace the first.
struct Receiver { Object base; std::string event; ICoreWebView2DevToolsProtocolEventReceivedEventHandler* handler; };

// The objects currently in use, set by build_objects. Creating an environment again replaces these
// four; the earlier ones are not freed.
Environment* environment;
Controller* controller;
WebView* view;
Settings* settings;
// The handler last registered for each event. These slots take no reference of their own: the one
// taken by keep() holds the handler, so no event may be raised after release_handlers has run.
ICoreWebView2WebResourceRequestedEventHandler* on_request;
ICoreWebView2WebMessageReceivedEventHandler* on_message;
ICoreWebView2NewWindowRequestedEventHandler* on_new_window;
ICoreWebView2NavigationStartingEventHandler* on_navigation;
ICoreWebView2NavigationStartingEventHandler* on_frame_navigation;
ICoreWebView2ContainsFullScreenElementChangedEventHandler* on_full_screen;
ICoreWebView2ProcessFailedEventHandler* on_process_failed;
ICoreWebView2ServerCertificateErrorDetectedEventHandler* on_certificate_error;
// Grows with each receiver the shell asks for and is never cleared.
std::vector<Receiver*> receivers;
// What the web view reports when the shell asks. It must be set before the change event is raised,
// because the event itself carries no state.
BOOL full_screen;

// Settings
HRESULT STDMETHODCALLTYPE put_zoom(ICoreWebView2Settings*, BOOL on) { return note("settings zoom-control %d", on), S_OK; }
// Like the other setters, it logs the value and returns S_OK through the comma operator; the value
// itself changes nothing.
HRESULT STDMETHODCALLTYPE put_dev_tools(ICoreWebView2Settings*, BOOL on) { return note("settings dev-tools %d", on), S_OK; }
HRESULT STDMETHODCALLTYPE put_web_message(ICoreWebView2Settings*, BOOL on) { return note("settings web-message %d", on), S_OK; }
HRESULT STDMETHODCALLTYPE put_context_menus(ICoreWebView2Settings*, BOOL on) { return note("settings context-menus %d", on), S_OK; }
// This setter and the next belong to a newer interface. They can be reached because the settings
// object's vtable has the newer layout.
HRESULT STDMETHODCALLTYPE put_accelerator_keys(ICoreWebView2Settings5*, BOOL on) { return note("settings accelerator-keys %d", on), S_OK; }
HRESULT STDMETHODCALLTYPE put_pinch_zoom(ICoreWebView2Settings5*, BOOL on) { return note("settings pinch-zoom %d", on), S_OK; }

// Resource requests and responses
HRESULT STDMETHODCALLTYPE request_uri(ICoreWebView2WebResourceRequest* self, LPWSTR* out) {
  *out = task_string(reinterpret_cast<Request*>(self)->uri);
  return S_OK;
}
HRESULT STDMETHODCALLTYPE request_method(ICoreWebView2WebResourceRequest* self, LPWSTR* out) {
  *out = task_string(reinterpret_cast<Request*>(self)->method);
  return S_OK;
}
HRESULT STDMETHODCALLTYPE args_request(ICoreWebView2WebResourceRequestedEventArgs* self, ICoreWebView2WebResourceRequest** out) {
  auto* request = reinterpret_cast<RequestArgs*>(self)->request;
  // The getter gives the caller a reference of its own, which the caller releases.
  add_ref(&request->base);
  *out = reinterpret_cast<ICoreWebView2WebResourceRequest*>(request);
  return S_OK;
}
HRESULT STDMETHODCALLTYPE args_put_response(ICoreWebView2WebResourceRequestedEventArgs* self, ICoreWebView2WebResourceResponse* response) {
  // Stored without taking a reference, which works because release() never frees an object.
  reinterpret_cast<RequestArgs*>(self)->response = response;
  return S_OK;
}
// Every request is reported as one for a document, whatever its address, so the shell's answers in
// the log cannot depend on the kind of resource.
HRESULT STDMETHODCALLTYPE args_context(ICoreWebView2WebResourceRequestedEventArgs*, COREWEBVIEW2_WEB_RESOURCE_CONTEXT* out) {
  *out = COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT;
  return S_OK;
}

// Web messages
HRESULT STDMETHODCALLTYPE message_source(ICoreWebView2WebMessageReceivedEventArgs* self, LPWSTR* out) {
  *out = task_string(reinterpret_cast<MessageArgs*>(self)->source);
  return S_OK;
}
HRESULT STDMETHODCALLTYPE message_text(ICoreWebView2WebMessageReceivedEventArgs* self, LPWSTR* out) {
  *out = task_string(reinterpret_cast<MessageArgs*>(self)->text);
  return S_OK;
}
HRESULT STDMETHODCALLTYPE message_json(ICoreWebView2WebMessageReceivedEventArgs* self, LPWSTR* out) {
  *out = task_string(L"\"" + reinterpret_cast<MessageArgs*>(self)->text + L"\"");  // not escaped: unused by the shell
  return S_OK;
}

// New-window requests
HRESULT STDMETHODCALLTYPE window_uri(ICoreWebView2NewWindowRequestedEventArgs* self, LPWSTR* out) {
  *out = task_string(reinterpret_cast<NewWindowArgs*>(self)->uri);
  return S_OK;
}
HRESULT STDMETHODCALLTYPE window_user(ICoreWebView2NewWindowRequestedEventArgs* self, BOOL* out) {
  *out = reinterpret_cast<NewWindowArgs*>(self)->user;
  return S_OK;
}
HRESULT STDMETHODCALLTYPE window_handled(ICoreWebView2NewWindowRequestedEventArgs* self, BOOL handled) {
  // Kept for open_window, which logs it once the handler has returned.
  reinterpret_cast<NewWindowArgs*>(self)->handled = handled;
  return S_OK;
}

// Navigations, of the page or of a frame
HRESULT STDMETHODCALLTYPE navigation_uri(ICoreWebView2NavigationStartingEventArgs* self, LPWSTR* out) {
  *out = task_string(reinterpret_cast<NavigationArgs*>(self)->uri);
  return S_OK;
}
HRESULT STDMETHODCALLTYPE navigation_user(ICoreWebView2NavigationStartingEventArgs* self, BOOL* out) {
  *out = reinterpret_cast<NavigationArgs*>(self)->user;
  return S_OK;
}
// None of the navigations played here is a redirect.
HRESULT STDMETHODCALLTYPE navigation_redirected(ICoreWebView2NavigationStartingEventArgs*, BOOL* out) {
  *out = FALSE;
  return S_OK;
}
HRESULT STDMETHODCALLTYPE navigation_get_cancel(ICoreWebView2NavigationStartingEventArgs* self, BOOL* out) {
  *out = reinterpret_cast<NavigationArgs*>(self)->cancel;
  return S_OK;
}
HRESULT STDMETHODCALLTYPE navigation_put_cancel(ICoreWebView2NavigationStartingEventArgs* self, BOOL cancel) {
  reinterpret_cast<NavigationArgs*>(self)->cancel = cancel;
  return S_OK;
}
HRESULT STDMETHODCALLTYPE navigation_id(ICoreWebView2NavigationStartingEventArgs* self, UINT64* out) {
  *out = reinterpret_cast<NavigationArgs*>(self)->id;
  return S_OK;
}

// What a page does, once the shell has navigated.
void fetch(const wchar_t* method, const wchar_t* uri);
void post(const wchar_t* source, const wchar_t* text);
void open_window(const wchar_t* uri, BOOL user = TRUE);  // on the person's click (`user`) or by itself
void navigate_page(const char* frame, const wchar_t* uri, BOOL user);  // the top frame ("top") or a "frame"
// Declared ahead because view_navigate, defined below, queues them.
void play_page();
void play_crashes();
void play_navigations();

// The web view
HRESULT STDMETHODCALLTYPE view_settings(ICoreWebView2*, ICoreWebView2Settings** out) {
  add_ref(&settings->base);
  *out = reinterpret_cast<ICoreWebView2Settings*>(settings);
  return S_OK;
}
// The first navigation starts the scripted page. Later ones, such as the one after a browser
// failure, are logged and counted but do not play the script again.
HRESULT STDMETHODCALLTYPE view_navigate(ICoreWebView2*, LPCWSTR uri) {
  static bool played = false;
  note("navigate %s", narrow(uri).c_str());
  navigations++;
  if (!played) {
    played = true;
    // LUMO_STANDIN_PLAY: "crashes" (a page whose process keeps ending),
    // "stay" (a page that only stays open), "navigations" (a page and its
    // frames going to other addresses), else the whole sequence.
    std::string play = std::getenv("LUMO_STANDIN_PLAY") ? std::getenv("LUMO_STANDIN_PLAY") : "";
    // Queued, not called, so that Navigate returns to the shell before the page does anything.
    // "stay" queues nothing, which leaves the window open.
    if (play == "crashes") later(play_crashes);
    else if (play == "navigations") later(play_navigations);
    else if (play != "stay") later(play_page);
  }
  return S_OK;
}
// Noted only: no page is loaded again and no event follows.
HRESULT STDMETHODCALLTYPE view_reload(ICoreWebView2*) { return note("reload"), S_OK; }
// The scripts are added some time after the call, as the runtime does.
HRESULT STDMETHODCALLTYPE view_script(ICoreWebView2*, LPCWSTR script,
                                      ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* done) {
  // Counts over the whole process, so scripts added to a web view made later go on with the
  // numbering.
  static int added = 0;
  int number = ++added;
  std::string text = narrow(script);
  // The first line is enough to recognise a script. If there is no line break, find() returns npos
  // and substr() takes the whole text. With CR LF endings the CR is left at the end and shows as a
  // bar.
  note("script %s", one_line(text.substr(0, text.find('\n'))).c_str());
  // The reference keeps the completion handler alive until the queued step below calls it.
  keep("script-added", done);
  later([done, number] {
    note("script-added %d", number);
    ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler_Invoke(done, S_OK, L"id");
  });
  return S_OK;
}
// Filters are logged but not applied: fetch() passes every request to the handler, whether or not
// a filter matches its address.
HRESULT STDMETHODCALLTYPE view_filter(ICoreWebView2*, LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) {
  note("filter %s %d", narrow(uri).c_str(), int(context));
  return S_OK;
}
HRESULT STDMETHODCALLTYPE view_filter_kinds(ICoreWebView2_22*, LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context,
                                            COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS kinds) {
  // The source kinds are bit flags, hence hexadecimal.
  note("filter %s %d kinds %x", narrow(uri).c_str(), int(context), unsigned(kinds));
  return S_OK;
}
// Shared by all the events of the web view: logs the registration, takes the reference and puts
// the handler in its slot, replacing an earlier one.
template <typename Handler>
HRESULT add_handler(const char* name, Handler* handler, Handler** slot, EventRegistrationToken* token) {
  note("handler %s", name);
  keep(name, handler);
  *slot = handler;
  // The number of handlers kept so far, this one included, so it is never zero: with two kept
  // before, the token is 3.
  token->value = INT64(handlers.size());
  return S_OK;
}
HRESULT STDMETHODCALLTYPE view_add_request(ICoreWebView2*, ICoreWebView2WebResourceRequestedEventHandler* handler, EventRegistrationToken* token) {
  return add_handler("resource-requested", handler, &on_request, token);
}
HRESULT STDMETHODCALLTYPE view_add_message(ICoreWebView2*, ICoreWebView2WebMessageReceivedEventHandler* handler, EventRegistrationToken* token) {
  return add_handler("web-message", handler, &on_message, token);
}
HRESULT STDMETHODCALLTYPE view_add_new_window(ICoreWebView2*, ICoreWebView2NewWindowRequestedEventHandler* handler, EventRegistrationToken* token) {
  return add_handler("new-window", handler, &on_new_window, token);
}
HRESULT STDMETHODCALLTYPE view_add_navigation(ICoreWebView2*, ICoreWebView2NavigationStartingEventHandler* handler,
                                              EventRegistrationToken* token) {
  return add_handler("navigation-starting", handler, &on_navigation, token);
}
HRESULT STDMETHODCALLTYPE view_add_frame_navigation(ICoreWebView2*, ICoreWebView2NavigationStartingEventHandler* handler,
                                                    EventRegistrationToken* token) {
  return add_handler("frame-navigation-starting", handler, &on_frame_navigation, token);
}
HRESULT STDMETHODCALLTYPE view_add_full_screen(ICoreWebView2*, ICoreWebView2ContainsFullScreenElementChangedEventHandler* handler,
                                               EventRegistrationToken* token) {
  return add_handler("full-screen", handler, &on_full_screen, token);
}
HRESULT STDMETHODCALLTYPE view_full_screen(ICoreWebView2*, BOOL* out) {
  *out = full_screen;
  return S_OK;
}
HRESULT STDMETHODCALLTYPE view_add_process_failed(ICoreWebView2*, ICoreWebView2ProcessFailedEventHandler* handler,
                                                  EventRegistrationToken* token) {
  return add_handler("process-failed", handler, &on_process_failed, token);
}
HRESULT STDMETHODCALLTYPE view_add_certificate_error(ICoreWebView2_22*, ICoreWebView2ServerCertificateErrorDetectedEventHandler* handler,
                                                     EventRegistrationToken* token) {
  return add_handler("certificate-error", handler, &on_certificate_error, token);
}
// The developer protocol: method calls are noted; events come from the receivers.
HRESULT STDMETHODCALLTYPE receiver_add(ICoreWebView2DevToolsProtocolEventReceiver* self,
                                       ICoreWebView2DevToolsProtocolEventReceivedEventHandler* handler,
                                       EventRegistrationToken* token) {
  auto* receiver = reinterpret_cast<Receiver*>(self);
  note("handler devtools %s", receiver->event.c_str());
  keep("devtools", handler);
  receiver->handler = handler;
  token->value = INT64(handlers.size());
  return S_OK;
}
// Every call makes a new receiver, even for an event already asked for, and lists it so that
// devtools_event can find it.
HRESULT STDMETHODCALLTYPE view_receiver(ICoreWebView2*, LPCWSTR event, ICoreWebView2DevToolsProtocolEventReceiver** out) {
  auto* vt = make_vtable<ICoreWebView2DevToolsProtocolEventReceiverVtbl>();
  vt->add_DevToolsProtocolEventReceived = receiver_add;
  auto* receiver = make_object<Receiver>(vt, IID_ICoreWebView2DevToolsProtocolEventReceiver);
  receiver->event = narrow(event);
  receivers.push_back(receiver);
  *out = reinterpret_cast<ICoreWebView2DevToolsProtocolEventReceiver*>(receiver);
  return S_OK;
}
// The completion handler is left unnamed and never called: the shell gets S_OK and nothing after
// that.
HRESULT STDMETHODCALLTYPE view_devtools_call(ICoreWebView2*, LPCWSTR method, LPCWSTR parameters,
                                             ICoreWebView2CallDevToolsProtocolMethodCompletedHandler*) {
  note("devtools %s %s", narrow(method).c_str(), narrow(parameters).c_str());
  return S_OK;
}
// The session is the one named in an attachedToTarget event, "W1" in play_page, so the log shows
// which calls went to the worker and which to the page.
HRESULT STDMETHODCALLTYPE view_devtools_session_call(ICoreWebView2_22*, LPCWSTR session, LPCWSTR method, LPCWSTR parameters,
                                                     ICoreWebView2CallDevToolsProtocolMethodCompletedHandler*) {
  note("devtools session %s %s %s", narrow(session).c_str(), narrow(method).c_str(), narrow(parameters).c_str());
  return S_OK;
}
// What the shell sends to the page. The log has it after the "message" record it answers.
HRESULT STDMETHODCALLTYPE view_post_json(ICoreWebView2*, LPCWSTR json) {
  note("reply %s", narrow(json).c_str());
  return S_OK;
}

// The controller
HRESULT STDMETHODCALLTYPE controller_view(ICoreWebView2Controller*, ICoreWebView2** out) {
  add_ref(&view->base);
  *out = reinterpret_cast<ICoreWebView2*>(view);
  return S_OK;
}
HRESULT STDMETHODCALLTYPE controller_bounds(ICoreWebView2Controller*, RECT bounds) {
  // Logged as position and size: a rectangle from 10,20 to 110,70 gives "10 20 100 50".
  note("bounds %ld %ld %ld %ld", bounds.left, bounds.top, bounds.right - bounds.left, bounds.bottom - bounds.top);
  return S_OK;
}
HRESULT STDMETHODCALLTYPE controller_focus(ICoreWebView2Controller*, COREWEBVIEW2_MOVE_FOCUS_REASON) { return note("focus"), S_OK; }
// Noted only. The handlers stay referenced until release_handlers.
HRESULT STDMETHODCALLTYPE controller_close(ICoreWebView2Controller*) { return note("close"), S_OK; }

// The environment
HRESULT STDMETHODCALLTYPE environment_controller(ICoreWebView2Environment*, HWND parent,
                                                 ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* done) {
  // The title, client size and DPI are read at the moment of the call, so the log shows in what
  // state the shell's window was when it asked for the web view.
  wchar_t title[256] = L"";
  GetWindowTextW(parent, title, 256);
  RECT client{};
  // A client rectangle starts at 0,0, so `right` and `bottom` are the width and height.
  GetClientRect(parent, &client);
  note("controller parent \"%s\" client %ld %ld dpi %u", narrow(title).c_str(), client.right, client.bottom,
       GetDpiForWindow(parent));
  controller->parent = parent;
  keep("controller-created", done);
  // Completed in a later step, as the real call is asynchronous: the shell must go back to its
  // message loop before it gets the controller. The handler has to take its own reference if it
  // keeps the pointer.
  later([done] {
    ICoreWebView2CreateCoreWebView2ControllerCompletedHandler_Invoke(done, S_OK,
                                                                     reinterpret_cast<ICoreWebView2Controller*>(controller));
  });
  return S_OK;
}
HRESULT STDMETHODCALLTYPE environment_response(ICoreWebView2Environment*, IStream* content, int status, LPCWSTR reason,
                                               LPCWSTR headers, ICoreWebView2WebResourceResponse** out) {
  auto* response = make_object<Response>(make_vtable<ICoreWebView2WebResourceResponseVtbl>(),
                                         IID_ICoreWebView2WebResourceResponse);
  char buffer[65536];
  ULONG got = 0;
  // Reads the stream from its current position to the end: 150,000 bytes arrive as 65,536, 65,536
  // and 18,928. A short last read may return S_FALSE, which still counts as success, so the loop
  // ends on zero bytes or an error. A null stream gives an empty body.
  while (content && SUCCEEDED(IStream_Read(content, buffer, sizeof buffer, &got)) && got > 0) {
    response->body.append(buffer, got);
  }
  response->status = status;
  response->reason = narrow(reason);
  response->headers = narrow(headers);
  *out = reinterpret_cast<ICoreWebView2WebResourceResponse*>(response);
  return S_OK;
}

// Plays one request of the page: builds the request and its event arguments, calls the shell's
// handler directly and logs the answer. The handler must set the response before it returns, since
// it is read right after the call. Nothing goes over the network.
void fetch(const wchar_t* method, const wchar_t* uri) {
  auto* request = make_object<Request>(make_vtable<ICoreWebView2WebResourceRequestVtbl>(), IID_ICoreWebView2WebResourceRequest);
  // make_object takes the vtable untyped, so it is cast back to fill in the methods. Each request
  // has a table of its own.
  auto* vt = reinterpret_cast<ICoreWebView2WebResourceRequestVtbl*>(request->base.vtable);
  vt->get_Uri = request_uri;
  vt->get_Method = request_method;
  request->uri = uri;
  request->method = method;
  auto* args = make_object<RequestArgs>(make_vtable<ICoreWebView2WebResourceRequestedEventArgsVtbl>(),
                                        IID_ICoreWebView2WebResourceRequestedEventArgs);
  auto* avt = reinterpret_cast<ICoreWebView2WebResourceRequestedEventArgsVtbl*>(args->base.vtable);
  avt->get_Request = args_request;
  avt->put_Response = args_put_response;
  avt->get_ResourceContext = args_context;
  args->request = request;
  ICoreWebView2WebResourceRequestedEventHandler_Invoke(on_request, reinterpret_cast<ICoreWebView2*>(view),
                                                       reinterpret_cast<ICoreWebView2WebResourceRequestedEventArgs*>(args));
  // The shell did not answer, so a real runtime would load the address itself.
  if (!args->response) {
    note("response %s %s none", narrow(method).c_str(), narrow(uri).c_str());
    return;
  }
  auto* response = reinterpret_cast<Response*>(args->response);
  // The body is logged as its size and hash, which keeps binary files out of the log and still
  // shows a single changed byte.
  note("response %s %s %d \"%s\" [%s] %zu %016llx", narrow(method).c_str(), narrow(uri).c_str(), response->status,
       response->reason.c_str(), one_line(response->headers).c_str(), response->body.size(),
       static_cast<unsigned long long>(fnv1a(response->body)));
}

// Plays one bridge message. `source` is the address of the page that sends it, which the shell can
// check; `text` reaches the shell as it stands, valid JSON or not.
void post(const wchar_t* source, const wchar_t* text) {
  auto* args = make_object<MessageArgs>(make_vtable<ICoreWebView2WebMessageReceivedEventArgsVtbl>(),
                                        IID_ICoreWebView2WebMessageReceivedEventArgs);
  auto* vt = reinterpret_cast<ICoreWebView2WebMessageReceivedEventArgsVtbl*>(args->base.vtable);
  vt->get_Source = message_source;
  vt->TryGetWebMessageAsString = message_text;
  vt->get_WebMessageAsJson = message_json;
  args->source = source;
  args->text = text;
  // Logged before the handler runs, so that a reply sent from inside the handler comes after its
  // message.
  note("message %s %s", narrow(source).c_str(), narrow(text).c_str());
  // A counter and not a flag: if a handler runs a message loop and another step raises an event
  // meanwhile, the end of the inner one does not clear the mark of the outer.
  inside_handler++;
  ICoreWebView2WebMessageReceivedEventHandler_Invoke(on_message, reinterpret_cast<ICoreWebView2*>(view),
                                                     reinterpret_cast<ICoreWebView2WebMessageReceivedEventArgs*>(args));
  inside_handler--;
}

void open_window(const wchar_t* uri, BOOL user) {
  auto* args = make_object<NewWindowArgs>(make_vtable<ICoreWebView2NewWindowRequestedEventArgsVtbl>(),
                                          IID_ICoreWebView2NewWindowRequestedEventArgs);
  auto* vt = reinterpret_cast<ICoreWebView2NewWindowRequestedEventArgsVtbl*>(args->base.vtable);
  vt->get_Uri = window_uri;
  vt->put_Handled = window_handled;
  vt->get_IsUserInitiated = window_user;
  args->uri = uri;
  args->user = user;
  inside_handler++;
  ICoreWebView2NewWindowRequestedEventHandler_Invoke(on_new_window, reinterpret_cast<ICoreWebView2*>(view),
                                                     reinterpret_cast<ICoreWebView2NewWindowRequestedEventArgs*>(args));
  inside_handler--;
  // Logged after the handler: 0 means the shell left the request alone, and a real runtime would
  // then open a window of its own.
  note("new-window %s handled %d", narrow(uri).c_str(), args->handled);
}

// A navigation the page starts by itself (a script, a meta refresh, a form)
// or on the person's click (`user`), in the top frame (NavigationStarting)
// or in a frame (FrameNavigationStarting). Noted: whether the shell cancelled
// it, then, once the window's loop has run (its posted work comes before the
// next step's timer), the addresses the shell handed to ShellExecuteW since.
void navigate_page(const char* frame, const wchar_t* uri, BOOL user) {
  static UINT64 next_id = 0;
  auto* vt = make_vtable<ICoreWebView2NavigationStartingEventArgsVtbl>();
  vt->get_Uri = navigation_uri;
  vt->get_IsUserInitiated = navigation_user;
  vt->get_IsRedirected = navigation_redirected;
  vt->get_Cancel = navigation_get_cancel;
  vt->put_Cancel = navigation_put_cancel;
  vt->get_NavigationId = navigation_id;
  auto* args = make_object<NavigationArgs>(vt, IID_ICoreWebView2NavigationStartingEventArgs);
  args->uri = uri;
  args->user = user;
  args->id = ++next_id;
  // Any name other than "top" goes to the handler for frames; the name itself is used just for the
  // log.
  bool top = std::strcmp(frame, "top") == 0;
  // Marks how many addresses were recorded so far: if there were three, the step below reports
  // those from index 3 on.
  size_t executed = shell_executed.size();
  inside_handler++;
  ICoreWebView2NavigationStartingEventHandler_Invoke(top ? on_navigation : on_frame_navigation,
                                                     reinterpret_cast<ICoreWebView2*>(view),
                                                     reinterpret_cast<ICoreWebView2NavigationStartingEventArgs*>(args));
  inside_handler--;
  std::string address = narrow(uri);
  note("navigation %s %s user %d cancel %d", frame, address.c_str(), user, args->cancel);
  // Pushed to the front, because later() would put it behind the navigations still waiting and
  // their addresses would be reported here as well. No timer is started: this function runs as a
  // step, and run_step starts the next timer once it returns. `frame` is captured as a pointer, so
  // it must be a string literal.
  steps.push_front([frame, address, executed] {  // the very next step
    std::string opened;
    // Each address brings its own leading space, so the format has none between "opened" and the
    // list.
    for (size_t i = executed; i < shell_executed.size(); i++) opened += " " + shell_executed[i];
    note("navigation %s %s opened%s", frame, address.c_str(), opened.empty() ? " nothing" : opened.c_str());
  });
}


// --- events of the runtime ------------------------------------------------------

HRESULT STDMETHODCALLTYPE failure_kind(ICoreWebView2ProcessFailedEventArgs* self, COREWEBVIEW2_PROCESS_FAILED_KIND* out) {
  *out = reinterpret_cast<FailureArgs*>(self)->kind;
  return S_OK;
}
// Raises the event and nothing more: the web view object keeps working, and it is up to the shell
// to reload or rebuild. The record comes first, so the shell's reaction follows it in the log.
void process_failed(COREWEBVIEW2_PROCESS_FAILED_KIND kind) {
  auto* vt = make_vtable<ICoreWebView2ProcessFailedEventArgsVtbl>();
  vt->get_ProcessFailedKind = failure_kind;
  auto* args = make_object<FailureArgs>(vt, IID_ICoreWebView2ProcessFailedEventArgs);
  args->kind = kind;
  note("process-failed %d", int(kind));
  ICoreWebView2ProcessFailedEventHandler_Invoke(on_process_failed, reinterpret_cast<ICoreWebView2*>(view),
                                                reinterpret_cast<ICoreWebView2ProcessFailedEventArgs*>(args));
}

HRESULT STDMETHODCALLTYPE devtools_json(ICoreWebView2DevToolsProtocolEventReceivedEventArgs* self, LPWSTR* out) {
  *out = task_string(reinterpret_cast<DevToolsArgs*>(self)->json);
  return S_OK;
}
// Sends an event to each receiver subscribed to exactly that name; all of them share one arguments
// object. If there is none, the event is lost without a record.
void devtools_event(const std::string& event, const std::wstring& json) {
  auto* vt = make_vtable<ICoreWebView2DevToolsProtocolEventReceivedEventArgsVtbl>();
  vt->get_ParameterObjectAsJson = devtools_json;
  auto* args = make_object<DevToolsArgs>(vt, IID_ICoreWebView2DevToolsProtocolEventReceivedEventArgs);
  args->json = json;
  for (Receiver* receiver : receivers) {
    if (receiver->event != event || !receiver->handler) continue;
    ICoreWebView2DevToolsProtocolEventReceivedEventHandler_Invoke(
        receiver->handler, reinterpret_cast<ICoreWebView2*>(view),
        reinterpret_cast<ICoreWebView2DevToolsProtocolEventReceivedEventArgs*>(args));
  }
}
// Plays a console.log call with two arguments, the text and the number 7, so the shell has a
// string and a number to format. The text goes into the JSON unescaped and must hold no quotes,
// backslashes or control characters.
void console_line(const std::wstring& text) {
  devtools_event("Runtime.consoleAPICalled", L"{\"type\":\"log\",\"args\":[{\"type\":\"string\",\"value\":\"" + text +
                                                 L"\"},{\"type\":\"number\",\"value\":7,\"description\":\"7\"}],"
                                                 L"\"executionContextId\":1,\"timestamp\":1.5}");
}

HRESULT STDMETHODCALLTYPE certificate_pem(ICoreWebView2Certificate* self, LPWSTR* out) {
  *out = task_string(reinterpret_cast<Certificate*>(self)->pem);
  return S_OK;
}
HRESULT STDMETHODCALLTYPE certificate_uri(ICoreWebView2ServerCertificateErrorDetectedEventArgs* self, LPWSTR* out) {
  *out = task_string(reinterpret_cast<CertificateArgs*>(self)->uri);
  return S_OK;
}
// A new object on every call. Its initial reference is the caller's, so no add_ref is needed here,
// unlike in args_request, which hands out an object that exists already.
HRESULT STDMETHODCALLTYPE certificate_of(ICoreWebView2ServerCertificateErrorDetectedEventArgs* self, ICoreWebView2Certificate** out) {
  auto* vt = make_vtable<ICoreWebView2CertificateVtbl>();
  vt->ToPemEncoding = certificate_pem;
  auto* certificate = make_object<Certificate>(vt, IID_ICoreWebView2Certificate);
  certificate->pem = reinterpret_cast<CertificateArgs*>(self)->pem;
  *out = reinterpret_cast<ICoreWebView2Certificate*>(certificate);
  return S_OK;
}
HRESULT STDMETHODCALLTYPE certificate_action(ICoreWebView2ServerCertificateErrorDetectedEventArgs* self,
                                             COREWEBVIEW2_SERVER_CERTIFICATE_ERROR_ACTION action) {
  reinterpret_cast<CertificateArgs*>(self)->action = action;
  return S_OK;
}
// Plays one refused server certificate and logs what the shell decided. `which` is a label for the
// log and does not reach the shell.
void certificate_error(const wchar_t* uri, const std::wstring& pem, const char* which) {
  auto* vt = make_vtable<ICoreWebView2ServerCertificateErrorDetectedEventArgsVtbl>();
  vt->get_RequestUri = certificate_uri;
  vt->get_ServerCertificate = certificate_of;
  vt->put_Action = certificate_action;
  auto* args = make_object<CertificateArgs>(vt, IID_ICoreWebView2ServerCertificateErrorDetectedEventArgs);
  args->uri = uri;
  args->pem = pem;
  args->action = COREWEBVIEW2_SERVER_CERTIFICATE_ERROR_ACTION_CANCEL;  // untouched: the runtime would refuse
  ICoreWebView2ServerCertificateErrorDetectedEventHandler_Invoke(
      on_certificate_error, reinterpret_cast<ICoreWebView2*>(view),
      reinterpret_cast<ICoreWebView2ServerCertificateErrorDetectedEventArgs*>(args));
  // Indexed by the value of the enumeration (always allow 0, cancel 1, default 2), so the names
  // must stay in that order.
  const char* names[] = {"always-allow", "cancel", "default"};
  note("certificate %s %s %s", narrow(uri).c_str(), which, names[int(args->action)]);
}

// The demo certificate the test gave the shell, as text.
std::wstring demo_pem() {
  // The variable must name a PEM file for the whole sequence, since play_page looks for the END
  // line in the text. If it is unset, the file does not open and the text is empty.
  const char* path = std::getenv("LUMO_DEMO_CERT");
  std::ifstream file(path ? path : "", std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  std::string pem = text.str();
  std::wstring wide(pem.begin(), pem.end());  // ASCII
  return wide;
}

// Logs the window's frame in screen coordinates and whether it has a title bar, so the states
// before, during and after full screen can be compared.
void note_window(const char* what) {
  RECT frame;
  GetWindowRect(controller->parent, &frame);
  LONG style = GetWindowLongW(controller->parent, GWL_STYLE);
  // WS_CAPTION consists of two bits, one of which is WS_BORDER. Comparing with the whole mask
  // keeps a window with just a border from counting as one with a caption.
  note("%s window %ld %ld %ld %ld caption %d", what, frame.left, frame.top, frame.right - frame.left,
       frame.bottom - frame.top, (style & WS_CAPTION) == WS_CAPTION);
}

void full_screen_change(BOOL full) {
  // Set before the event, because the handler asks the web view for the new state.
  full_screen = full;
  ICoreWebView2ContainsFullScreenElementChangedEventHandler_Invoke(on_full_screen, reinterpret_cast<ICoreWebView2*>(view),
                                                                   nullptr);
  // Noted right after the handler returns, so it shows what the shell changed during the event.
  note_window(full ? "full-screen" : "windowed");
}

// At the end every handler's last reference is the runtime's: releasing it
// must leave none.
// One handler may serve several events (the shell's navigation handler serves
// the page's and the frames'): each line counts the references left beyond
// those the runtime still holds for the events not released yet.
void release_handlers() {
  for (size_t i = 0; i < handlers.size(); i++) {
    auto& [name, handler] = handlers[i];
    ULONG runtime_still = 0;
    // Example: a handler listed twice that nobody else holds. The first release returns 1, less
    // the one still listed later, gives 0; the second returns 0, less 0. The count is taken before
    // the release, and any number above 0 is a reference the shell still has.
    for (size_t j = i + 1; j < handlers.size(); j++) runtime_still += handlers[j].second == handler;
    note("released %s %lu", name.c_str(), IUnknown_Release(handler) - runtime_still);
  }
  handlers.clear();
}

// A page whose process keeps ending.
void play_crashes() {
  // Four failures, each in its own step, so the shell's loop runs between them. No closing step
  // follows: how it ends is left to the shell or the test.
  for (int i = 0; i < 4; i++) later([] { process_failed(COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED); });
}

// The page and its frames go to other addresses: within the application's
// origin, elsewhere by themselves, and elsewhere on the person's click.
void play_navigations() {
  struct Case { const char* frame; const wchar_t* uri; BOOL user; };
  // The list crosses page and frame with navigations by script and by click. The lookalike address
  // begins with the application's whole host name but goes on to another domain, so a shell that
  // merely compares the beginning would let it pass as its own.
  static const Case cases[] = {
      {"top", L"http://lumoplayer.localhost/chat.html", FALSE},
      {"top", L"http://lumoplayer.localhost/wall.html?n=2", TRUE},
      {"top", L"blob:http://lumoplayer.localhost/4f1c2a", TRUE},
      {"frame", L"http://lumoplayer.localhost/about.html", FALSE},
      {"frame", L"about:blank", FALSE},
      {"top", L"https://example.org/script-redirect?token=secret", FALSE},
      {"top", L"http://lumoplayer.localhost.example.org/lookalike", FALSE},
      {"top", L"https://example.org/clicked-link", TRUE},
      {"top", L"file:///C:/windows/win.ini", TRUE},
      {"frame", L"https://example.net/frame-by-itself", FALSE},
      {"frame", L"https://example.net/frame-clicked", TRUE},
  };
  // Each case is copied into its step. The "opened" step of a navigation jumps ahead of the next
  // case, so the two records of a case stay together.
  for (const Case& one : cases) later([one] { navigate_page(one.frame, one.uri, one.user); });
  // Comes after the last event, since the handlers may be gone once it has run.
  later(release_handlers);
  // Posted and not sent, so this step returns before the window starts to close.
  later([] { note("closing"); PostMessageW(controller->parent, WM_CLOSE, 0, 0); });
}

// Queues the whole sequence at once. The steps run in the order written here, one per tick, so
// work the shell posts to its own window during one step can be done before the next.
void play_page() {
  const wchar_t* page = L"http://lumoplayer.localhost/index.html";
  later([] { fetch(L"GET", L"http://lumoplayer.localhost/index.html"); });
  later([] { fetch(L"GET", L"http://lumoplayer.localhost/LumoPlayer.min.wasm"); });
  later([] { fetch(L"GET", L"http://lumoplayer.localhost/chat?decode=3"); });
  // The same page as in the first request, asked for with HEAD, so the two records can be compared
  // for status, headers and body size.
  later([] { fetch(L"HEAD", L"http://lumoplayer.localhost/index.html"); });
  // A request outside the application's origin; the log shows whether the shell leaves it alone.
  later([] { fetch(L"GET", L"http://127.0.0.1:8080/live/stream.flv"); });
  later([page] { post(page, LR"({"id":1,"command":"greet","args":{"name":"Ada"}})"); });
  // The name is a number where the command got a string before: a well-formed message with an
  // argument of the wrong type.
  later([page] { post(page, LR"({"id":2,"command":"greet","args":{"name":42}})"); });
  // A message as valid as the first; what differs is the page it comes from.
  later([] { post(L"https://elsewhere.example/", LR"({"id":3,"command":"greet","args":{"name":"Eve"}})"); });
  later([page] { post(page, L"not json"); });
  later([page] {  // the person clicks a link: the link opener's call follows the click
    // A mouse move over no distance: it counts as input but leaves the pointer where it is and
    // presses no button. The message follows in the same step, so no timer wait lies between the
    // two.
    INPUT click{};
    click.type = INPUT_MOUSE;
    click.mi.dwFlags = MOUSEEVENTF_MOVE;
    SendInput(1, &click, sizeof click);
    post(page, LR"({"id":4,"command":"open_url","args":{"url":"https://example.org/from-the-link-opener"}})");
  });
  // The same command with a local file in place of a web address.
  later([page] { post(page, LR"({"id":5,"command":"open_url","args":{"url":"file:///C:/windows/win.ini"}})"); });
  later([] { open_window(L"https://example.org/new-window"); });
  // Unlike the request before it, this one is not marked as started by the person.
  later([] { open_window(L"https://example.org/popup-without-a-click", FALSE); });
  later([] { open_window(L"file:///C:/windows/win.ini"); });
  later([] { open_window(L"http://lumoplayer.localhost/chat.html"); });
  later([] {  // the person makes the window larger
    RECT frame;
    // The size is increased from the current one: 800 x 600 becomes 900 x 650. SWP_NOMOVE makes
    // the two zeros for the position count for nothing.
    GetWindowRect(controller->parent, &frame);
    SetWindowPos(controller->parent, nullptr, 0, 0, frame.right - frame.left + 100, frame.bottom - frame.top + 50,
                 SWP_NOMOVE | SWP_NOZORDER);
  });
  // Console lines, of the page and of a worker it starts; then many, past the log's size.
  later([] { console_line(L"[core] hello from the page"); });
  // Announces a worker with the session "W1"; calls the shell then makes for that session are
  // logged with its name.
  later([] { devtools_event("Target.attachedToTarget", LR"({"sessionId":"W1","targetInfo":{"type":"worker"},"waitingForDebugger":false})"); });
  later([] {
    // Every text is at least 509 characters long, so the 2500 lines come to more than 1.2 million
    // characters, all sent within this one step.
    std::wstring filler(500, L'x');
    for (int i = 0; i < 2500; i++) console_line(L"filler " + std::to_wstring(i) + L" " + filler);
    // Sent last, so the test can tell whether the newest line is still there after the flood.
    console_line(L"the last line");
  });
  // Certificates: the demo one for its host is trusted; on another host, or another certificate, not.
  later([] {
    std::wstring pem = demo_pem();
    // The three calls change one thing at a time: first the demo certificate on its own host, then
    // the same certificate on another host, then another certificate on the first host.
    certificate_error(L"https://localhost:8443/live.flv", pem, "demo");
    certificate_error(L"wss://elsewhere.example/ws", pem, "demo");
    std::wstring other = pem;
    other[other.find(L"-----END") - 40] ^= 1;  // one bit changed: another certificate
    certificate_error(L"https://localhost:8443/live.flv", other, "other");
  });
  // Full screen and back.
  later([] { note_window("before"); });
  // The "before" record of the previous step gives the frame and caption that the "windowed"
  // record of the next step can be compared with.
  later([] { full_screen_change(TRUE); });
  later([] { full_screen_change(FALSE); });
  // The window is activated again (Alt+Tab), and gets the focus.
  later([] {
    note("activate");
    // Sent and not posted, so the shell handles the message before the next record is written. A
    // "focus" record between "activate" and "set-focus" therefore belongs to the activation.
    SendMessageW(controller->parent, WM_ACTIVATE, WA_ACTIVE, 0);
    note("set-focus");
    SendMessageW(controller->parent, WM_SETFOCUS, 0, 0);
  });
  // The page's process ends, then the browser's.
  later([] { process_failed(COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED); });
  // The GPU process ends while the page's own process runs on, so the shell's reaction to each
  // kind of failure can be told apart in the log.
  later([] { process_failed(COREWEBVIEW2_PROCESS_FAILED_KIND_GPU_PROCESS_EXITED); });
  later([] {
    // Read before the failure is raised, so that a navigation made inside the handler counts as
    // well.
    int before = navigations;
    process_failed(COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED);
    // The handlers are released only after the shell has navigated again; before that it may still
    // be registering handlers for the new web view.
    when([before] { return navigations > before; }, [] {  // the web view made again, on the first page
      later(release_handlers);
      later([] { note("closing"); PostMessageW(controller->parent, WM_CLOSE, 0, 0); });
    });
  });
}

// Makes the four long-lived objects and fills in the methods the shell uses. It must run before
// the environment is handed over, since the completion steps pass these pointers on. Supporting
// another method takes a function with the matching signature and an assignment here.
void build_objects() {
  auto* evt = make_vtable<ICoreWebView2EnvironmentVtbl>();
  evt->CreateCoreWebView2Controller = environment_controller;
  evt->CreateWebResourceResponse = environment_response;
  environment = make_object<Environment>(evt, IID_ICoreWebView2Environment);

  auto* cvt = make_vtable<ICoreWebView2ControllerVtbl>();
  cvt->get_CoreWebView2 = controller_view;
  cvt->put_Bounds = controller_bounds;
  cvt->MoveFocus = controller_focus;
  cvt->Close = controller_close;
  controller = make_object<Controller>(cvt, IID_ICoreWebView2Controller);

  // The table is made in the size of the newest interface, which begins with the entries of the
  // base one, so the base methods can be filled in through the older type.
  auto* vvt = reinterpret_cast<ICoreWebView2Vtbl*>(make_vtable<ICoreWebView2_22Vtbl>());
  vvt->get_Settings = view_settings;
  vvt->Navigate = view_navigate;
  vvt->AddScriptToExecuteOnDocumentCreated = view_script;
  vvt->AddWebResourceRequestedFilter = view_filter;
  vvt->add_WebResourceRequested = view_add_request;
  vvt->add_WebMessageReceived = view_add_message;
  vvt->add_NewWindowRequested = view_add_new_window;
  vvt->add_NavigationStarting = view_add_navigation;
  vvt->add_FrameNavigationStarting = view_add_frame_navigation;
  vvt->PostWebMessageAsJson = view_post_json;
  vvt->Reload = view_reload;
  vvt->add_ContainsFullScreenElementChanged = view_add_full_screen;
  vvt->get_ContainsFullScreenElement = view_full_screen;
  vvt->add_ProcessFailed = view_add_process_failed;
  vvt->GetDevToolsProtocolEventReceiver = view_receiver;
  vvt->CallDevToolsProtocolMethod = view_devtools_call;
  auto* v22 = reinterpret_cast<ICoreWebView2_22Vtbl*>(vvt);
  v22->CallDevToolsProtocolMethodForSession = view_devtools_session_call;
  v22->add_ServerCertificateErrorDetected = view_add_certificate_error;
  v22->AddWebResourceRequestedFilterWithRequestSourceKinds = view_filter_kinds;
  // Just these versions can be queried. Another one gets E_NOINTERFACE, although the table has
  // room for its methods, until its IID is added here.
  view = make_object<WebView>(vvt, {&IID_ICoreWebView2, &IID_ICoreWebView2_11, &IID_ICoreWebView2_14, &IID_ICoreWebView2_22});

  // Made in the size of the fifth settings interface for the same reason: the older entries come
  // first, and the two newest setters are reached through the cast below.
  auto* svt = reinterpret_cast<ICoreWebView2SettingsVtbl*>(make_vtable<ICoreWebView2Settings5Vtbl>());
  svt->put_IsZoomControlEnabled = put_zoom;
  svt->put_AreDevToolsEnabled = put_dev_tools;
  svt->put_IsWebMessageEnabled = put_web_message;
  svt->put_AreDefaultContextMenusEnabled = put_context_menus;
  reinterpret_cast<ICoreWebView2Settings5Vtbl*>(svt)->put_AreBrowserAcceleratorKeysEnabled = put_accelerator_keys;
  reinterpret_cast<ICoreWebView2Settings5Vtbl*>(svt)->put_IsPinchZoomEnabled = put_pinch_zoom;
  settings = make_object<Settings>(svt, {&IID_ICoreWebView2Settings, &IID_ICoreWebView2Settings2, &IID_ICoreWebView2Settings3,
                                         &IID_ICoreWebView2Settings4, &IID_ICoreWebView2Settings5});
}

}  // namespace

// Lets the shell find a runtime without one being installed. The version string is the caller's to
// free.
extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE GetAvailableCoreWebView2BrowserVersionString(PCWSTR folder,
                                                                                                     LPWSTR* version) {
  note("runtime-version %s", folder ? narrow(folder).c_str() : "default");
  // LUMO_STANDIN_VERSION plays an older or newer runtime.
  const char* asked = std::getenv("LUMO_STANDIN_VERSION");
  std::wstring text = asked ? std::wstring(asked, asked + std::strlen(asked)) : L"131.0.2903.70";  // ASCII
  *version = task_string(text.c_str());
  return S_OK;
}

extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE CreateCoreWebView2EnvironmentWithOptions(
    PCWSTR folder, PCWSTR user_data, ICoreWebView2EnvironmentOptions* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done) {
  note("environment browser %s user-data %s options %s", folder ? narrow(folder).c_str() : "default",
       narrow(user_data).c_str(), options ? "given" : "none");
  // The options are the shell's own object. They are read through its interface, as the runtime
  // would read them, so the log shows what the shell really passes on. Both strings then belong to
  // this side and are freed here; one left null by its getter is logged as "(null)".
  if (options) {
    LPWSTR arguments = nullptr;
    LPWSTR target = nullptr;
    ICoreWebView2EnvironmentOptions_get_AdditionalBrowserArguments(options, &arguments);
    ICoreWebView2EnvironmentOptions_get_TargetCompatibleBrowserVersion(options, &target);
    note("options arguments %s target %s", narrow(arguments).c_str(), narrow(target).c_str());
    CoTaskMemFree(arguments);
    CoTaskMemFree(target);
  }
  const char* fail = std::getenv("LUMO_STANDIN_FAIL");
  // Fails at once, before anything is built or queued, so `done` is never called and the return
  // value is all the shell gets.
  if (fail && std::string(fail) == "environment") return HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED);  // a profile it may not write
  // A second pass over the import table would find noted_shell_execute in the slot and store it as
  // the real function, which would then call itself without end. The shell may create an
  // environment more than once, so the hook is set just the first time.
  static bool hooked = false;
  if (!hooked) {
    hooked = true;
    hook_shell_execute();
  }
  build_objects();
  // The reference keeps the handler alive until the queued step calls it and, like the others,
  // until release_handlers.
  keep("environment-created", done);
  // Reported in a later step, so the shell gets S_OK from this call before its handler runs.
  later([done] {
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler_Invoke(done, S_OK,
                                                                      reinterpret_cast<ICoreWebView2Environment*>(environment));
  });
  return S_OK;
}
