// A stand-in for the WebView2 runtime, for tests only: built as
// WebView2Loader.dll and put beside lumoapp.exe in a test folder, it answers
// the two loader functions the shell calls and implements the few interfaces
// the shell uses (environment, controller, web view, settings, resource
// request and response, web message, new-window request). It writes each call
// to the file named by LUMO_STANDIN_LOG, then plays what a page would do:
// requests to the application origin and elsewhere, bridge calls, links, a
// resize, and finally closes the window.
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
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "WebView2.h"

namespace {

// --- the log ---------------------------------------------------------------

FILE* log_file() {
  static FILE* file = [] {
    const char* path = std::getenv("LUMO_STANDIN_LOG");
    return path ? std::fopen(path, "ab") : nullptr;
  }();
  return file;
}

void note(const char* format, ...) {
  va_list args;
  va_start(args, format);
  char line[4096];
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  if (FILE* file = log_file()) {
    std::fprintf(file, "%s\n", line);
    std::fflush(file);
  }
}

std::string narrow(const wchar_t* text) {
  if (!text) return "(null)";
  int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string out(size_t(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
  out.resize(size_t(n - 1));
  return out;
}

LPWSTR task_string(const std::wstring& text) {
  auto* out = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
  std::copy(text.c_str(), text.c_str() + text.size() + 1, out);
  return out;
}

// Newlines in logged texts would split a record.
std::string one_line(std::string text) {
  for (char& c : text) {
    if (c == '\r' || c == '\n') c = '|';
  }
  return text;
}

// 64-bit FNV-1a, so the test can compare served bytes with the files.
uint64_t fnv1a(const std::string& bytes) {
  uint64_t hash = 0xcbf29ce484222325ull;
  for (unsigned char c : bytes) hash = (hash ^ c) * 0x100000001b3ull;
  return hash;
}

// --- what happens next, one step per timer tick on the shell's thread --------

std::deque<std::function<void()>> steps;

void CALLBACK run_step(HWND, UINT, UINT_PTR timer, DWORD) {
  KillTimer(nullptr, timer);
  if (steps.empty()) return;
  auto step = std::move(steps.front());
  steps.pop_front();
  step();
  if (!steps.empty()) SetTimer(nullptr, 0, 30, run_step);
}

void later(std::function<void()> step) {
  bool idle = steps.empty();
  steps.push_back(std::move(step));
  if (idle) SetTimer(nullptr, 0, 30, run_step);
}

// --- objects: a vtable of stubs with the used entries filled in --------------

HRESULT STDMETHODCALLTYPE not_implemented() { return E_NOTIMPL; }

struct Object {
  void* vtable;
  LONG references;
  const IID* iid;
};

HRESULT STDMETHODCALLTYPE query(Object* self, REFIID iid, void** out) {
  if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, *self->iid)) {
    *out = self;
    InterlockedIncrement(&self->references);
    return S_OK;
  }
  *out = nullptr;
  return E_NOINTERFACE;
}
ULONG STDMETHODCALLTYPE add_ref(Object* self) { return ULONG(InterlockedIncrement(&self->references)); }
ULONG STDMETHODCALLTYPE release(Object* self) { return ULONG(InterlockedDecrement(&self->references)); }

// A vtable of `size` entries, all stubs but the three of IUnknown.
template <typename Vtable>
Vtable* make_vtable() {
  constexpr size_t entries = sizeof(Vtable) / sizeof(void*);
  auto** table = new void*[entries];
  for (size_t i = 0; i < entries; i++) table[i] = reinterpret_cast<void*>(not_implemented);
  table[0] = reinterpret_cast<void*>(query);
  table[1] = reinterpret_cast<void*>(add_ref);
  table[2] = reinterpret_cast<void*>(release);
  return reinterpret_cast<Vtable*>(table);
}

template <typename T>
T* make_object(void* vtable, const IID& iid) {
  auto* object = new T{};
  object->base = {vtable, 1, &iid};
  return object;
}

// The objects the shell is given.
struct Environment { Object base; };
struct Controller { Object base; HWND parent; };
struct WebView { Object base; };
struct Settings { Object base; };
struct Request { Object base; std::wstring uri, method; };
struct RequestArgs { Object base; Request* request; ICoreWebView2WebResourceResponse* response; };
struct Response { Object base; std::string body; int status; std::string reason, headers; };
struct MessageArgs { Object base; std::wstring source, text; };
struct NewWindowArgs { Object base; std::wstring uri; BOOL handled; };

Environment* environment;
Controller* controller;
WebView* view;
Settings* settings;
ICoreWebView2WebResourceRequestedEventHandler* on_request;
ICoreWebView2WebMessageReceivedEventHandler* on_message;
ICoreWebView2NewWindowRequestedEventHandler* on_new_window;

// Settings
HRESULT STDMETHODCALLTYPE put_zoom(ICoreWebView2Settings*, BOOL on) { return note("settings zoom-control %d", on), S_OK; }
HRESULT STDMETHODCALLTYPE put_dev_tools(ICoreWebView2Settings*, BOOL on) { return note("settings dev-tools %d", on), S_OK; }
HRESULT STDMETHODCALLTYPE put_web_message(ICoreWebView2Settings*, BOOL on) { return note("settings web-message %d", on), S_OK; }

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
  add_ref(&request->base);
  *out = reinterpret_cast<ICoreWebView2WebResourceRequest*>(request);
  return S_OK;
}
HRESULT STDMETHODCALLTYPE args_put_response(ICoreWebView2WebResourceRequestedEventArgs* self, ICoreWebView2WebResourceResponse* response) {
  reinterpret_cast<RequestArgs*>(self)->response = response;
  return S_OK;
}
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
HRESULT STDMETHODCALLTYPE window_handled(ICoreWebView2NewWindowRequestedEventArgs* self, BOOL handled) {
  reinterpret_cast<NewWindowArgs*>(self)->handled = handled;
  return S_OK;
}

// What a page does, once the shell has navigated.
void fetch(const wchar_t* method, const wchar_t* uri);
void post(const wchar_t* source, const wchar_t* text);
void open_window(const wchar_t* uri);
void play_page();

// The web view
HRESULT STDMETHODCALLTYPE view_settings(ICoreWebView2*, ICoreWebView2Settings** out) {
  add_ref(&settings->base);
  *out = reinterpret_cast<ICoreWebView2Settings*>(settings);
  return S_OK;
}
HRESULT STDMETHODCALLTYPE view_navigate(ICoreWebView2*, LPCWSTR uri) {
  static bool played = false;
  note("navigate %s", narrow(uri).c_str());
  if (!played) {
    played = true;
    later(play_page);
  }
  return S_OK;
}
HRESULT STDMETHODCALLTYPE view_script(ICoreWebView2*, LPCWSTR script, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler*) {
  std::string text = narrow(script);
  note("script %s", one_line(text.substr(0, text.find('\n'))).c_str());
  return S_OK;
}
HRESULT STDMETHODCALLTYPE view_filter(ICoreWebView2*, LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) {
  note("filter %s %d", narrow(uri).c_str(), int(context));
  return S_OK;
}
HRESULT STDMETHODCALLTYPE view_add_request(ICoreWebView2*, ICoreWebView2WebResourceRequestedEventHandler* handler, EventRegistrationToken* token) {
  note("handler resource-requested");
  on_request = handler;
  token->value = 1;
  return S_OK;
}
HRESULT STDMETHODCALLTYPE view_add_message(ICoreWebView2*, ICoreWebView2WebMessageReceivedEventHandler* handler, EventRegistrationToken* token) {
  note("handler web-message");
  on_message = handler;
  token->value = 2;
  return S_OK;
}
HRESULT STDMETHODCALLTYPE view_add_new_window(ICoreWebView2*, ICoreWebView2NewWindowRequestedEventHandler* handler, EventRegistrationToken* token) {
  note("handler new-window");
  on_new_window = handler;
  token->value = 3;
  return S_OK;
}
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
  note("bounds %ld %ld %ld %ld", bounds.left, bounds.top, bounds.right - bounds.left, bounds.bottom - bounds.top);
  return S_OK;
}
HRESULT STDMETHODCALLTYPE controller_focus(ICoreWebView2Controller*, COREWEBVIEW2_MOVE_FOCUS_REASON) { return note("focus"), S_OK; }
HRESULT STDMETHODCALLTYPE controller_close(ICoreWebView2Controller*) { return note("close"), S_OK; }

// The environment
HRESULT STDMETHODCALLTYPE environment_controller(ICoreWebView2Environment*, HWND parent,
                                                 ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* done) {
  wchar_t title[256] = L"";
  GetWindowTextW(parent, title, 256);
  RECT client{};
  GetClientRect(parent, &client);
  note("controller parent \"%s\" client %ld %ld dpi %u", narrow(title).c_str(), client.right, client.bottom,
       GetDpiForWindow(parent));
  controller->parent = parent;
  ICoreWebView2CreateCoreWebView2ControllerCompletedHandler_AddRef(done);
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
  while (content && SUCCEEDED(IStream_Read(content, buffer, sizeof buffer, &got)) && got > 0) {
    response->body.append(buffer, got);
  }
  response->status = status;
  response->reason = narrow(reason);
  response->headers = narrow(headers);
  *out = reinterpret_cast<ICoreWebView2WebResourceResponse*>(response);
  return S_OK;
}

void fetch(const wchar_t* method, const wchar_t* uri) {
  auto* request = make_object<Request>(make_vtable<ICoreWebView2WebResourceRequestVtbl>(), IID_ICoreWebView2WebResourceRequest);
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
  if (!args->response) {
    note("response %s %s none", narrow(method).c_str(), narrow(uri).c_str());
    return;
  }
  auto* response = reinterpret_cast<Response*>(args->response);
  note("response %s %s %d \"%s\" [%s] %zu %016llx", narrow(method).c_str(), narrow(uri).c_str(), response->status,
       response->reason.c_str(), one_line(response->headers).c_str(), response->body.size(),
       static_cast<unsigned long long>(fnv1a(response->body)));
}

void post(const wchar_t* source, const wchar_t* text) {
  auto* args = make_object<MessageArgs>(make_vtable<ICoreWebView2WebMessageReceivedEventArgsVtbl>(),
                                        IID_ICoreWebView2WebMessageReceivedEventArgs);
  auto* vt = reinterpret_cast<ICoreWebView2WebMessageReceivedEventArgsVtbl*>(args->base.vtable);
  vt->get_Source = message_source;
  vt->TryGetWebMessageAsString = message_text;
  vt->get_WebMessageAsJson = message_json;
  args->source = source;
  args->text = text;
  note("message %s %s", narrow(source).c_str(), narrow(text).c_str());
  ICoreWebView2WebMessageReceivedEventHandler_Invoke(on_message, reinterpret_cast<ICoreWebView2*>(view),
                                                     reinterpret_cast<ICoreWebView2WebMessageReceivedEventArgs*>(args));
}

void open_window(const wchar_t* uri) {
  auto* args = make_object<NewWindowArgs>(make_vtable<ICoreWebView2NewWindowRequestedEventArgsVtbl>(),
                                          IID_ICoreWebView2NewWindowRequestedEventArgs);
  auto* vt = reinterpret_cast<ICoreWebView2NewWindowRequestedEventArgsVtbl*>(args->base.vtable);
  vt->get_Uri = window_uri;
  vt->put_Handled = window_handled;
  args->uri = uri;
  ICoreWebView2NewWindowRequestedEventHandler_Invoke(on_new_window, reinterpret_cast<ICoreWebView2*>(view),
                                                     reinterpret_cast<ICoreWebView2NewWindowRequestedEventArgs*>(args));
  note("new-window %s handled %d", narrow(uri).c_str(), args->handled);
}

void play_page() {
  const wchar_t* page = L"http://lumoplayer.localhost/index.html";
  later([] { fetch(L"GET", L"http://lumoplayer.localhost/index.html"); });
  later([] { fetch(L"GET", L"http://lumoplayer.localhost/LumoPlayer.min.wasm"); });
  later([] { fetch(L"GET", L"http://lumoplayer.localhost/chat?decode=3"); });
  later([] { fetch(L"HEAD", L"http://lumoplayer.localhost/index.html"); });
  later([] { fetch(L"GET", L"http://127.0.0.1:8080/live/stream.flv"); });
  later([page] { post(page, LR"({"id":1,"command":"greet","args":{"name":"Ada"}})"); });
  later([page] { post(page, LR"({"id":2,"command":"greet","args":{"name":42}})"); });
  later([] { post(L"https://elsewhere.example/", LR"({"id":3,"command":"greet","args":{"name":"Eve"}})"); });
  later([page] { post(page, L"not json"); });
  later([page] { post(page, LR"({"id":4,"command":"open_url","args":{"url":"https://example.org/from-the-link-opener"}})"); });
  later([page] { post(page, LR"({"id":5,"command":"open_url","args":{"url":"file:///C:/windows/win.ini"}})"); });
  later([] { open_window(L"https://example.org/new-window"); });
  later([] { open_window(L"file:///C:/windows/win.ini"); });
  later([] { open_window(L"http://lumoplayer.localhost/chat.html"); });
  later([] {  // the person makes the window larger
    RECT frame;
    GetWindowRect(controller->parent, &frame);
    SetWindowPos(controller->parent, nullptr, 0, 0, frame.right - frame.left + 100, frame.bottom - frame.top + 50,
                 SWP_NOMOVE | SWP_NOZORDER);
  });
  later([] { note("closing"); PostMessageW(controller->parent, WM_CLOSE, 0, 0); });
}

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

  auto* vvt = make_vtable<ICoreWebView2Vtbl>();
  vvt->get_Settings = view_settings;
  vvt->Navigate = view_navigate;
  vvt->AddScriptToExecuteOnDocumentCreated = view_script;
  vvt->AddWebResourceRequestedFilter = view_filter;
  vvt->add_WebResourceRequested = view_add_request;
  vvt->add_WebMessageReceived = view_add_message;
  vvt->add_NewWindowRequested = view_add_new_window;
  vvt->PostWebMessageAsJson = view_post_json;
  view = make_object<WebView>(vvt, IID_ICoreWebView2);

  auto* svt = make_vtable<ICoreWebView2SettingsVtbl>();
  svt->put_IsZoomControlEnabled = put_zoom;
  svt->put_AreDevToolsEnabled = put_dev_tools;
  svt->put_IsWebMessageEnabled = put_web_message;
  settings = make_object<Settings>(svt, IID_ICoreWebView2Settings);
}

}  // namespace

extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE GetAvailableCoreWebView2BrowserVersionString(PCWSTR folder,
                                                                                                     LPWSTR* version) {
  note("runtime-version %s", folder ? narrow(folder).c_str() : "default");
  *version = task_string(L"131.0.2903.70");
  return S_OK;
}

extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE CreateCoreWebView2EnvironmentWithOptions(
    PCWSTR folder, PCWSTR user_data, ICoreWebView2EnvironmentOptions* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done) {
  note("environment browser %s user-data %s options %s", folder ? narrow(folder).c_str() : "default",
       narrow(user_data).c_str(), options ? "given" : "none");
  build_objects();
  ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler_AddRef(done);
  later([done] {
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler_Invoke(done, S_OK,
                                                                      reinterpret_cast<ICoreWebView2Environment*>(environment));
  });
  return S_OK;
}
