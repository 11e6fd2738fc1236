// The window and web view on Windows: a Win32 window whose client area is a
// WebView2 controller.
//
// The runtime is reached through Microsoft's redistributable WebView2Loader.dll,
// shipped beside the program and loaded from there by full path: it finds the
// installed runtime (any channel, per-machine or per-user, and the overrides
// Microsoft documents) the supported way, where a copy of its registry walk here
// would call the runtime's undocumented internal entry point.
//
// The bundle is served on http://lumoplayer.localhost by intercepting the web
// view's requests (nothing listens on a port): a *.localhost origin is a secure
// context to Chromium (WebAssembly streaming, AudioWorklet, WebCodecs), and as
// plain http it may load http:// and ws:// streams without mixed-content blocking.
#include <windows.h>
#include <dxgi.h>
#include <shellapi.h>
#include <shlobj.h>
#include <shlwapi.h>
#include <wrl/client.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "WebView2.h"
#include "bridge_message.h"
#include "http_answer.h"
#include "log.h"
#include "page_console.h"
#include "platform/window.h"
#include "trusted_certificate.h"
#include "webview_runtime.h"
#include "window_policy.h"

using Microsoft::WRL::ComPtr;

namespace {

const char kOrigin[] = "http://lumoplayer.localhost";
const wchar_t kWindowClass[] = L"LumoPlayerWindow";  // the installer finds a running program by it
constexpr int kIconId = 32512;
// Sound on load, as on Linux: pages that start playing by themselves (the wall,
// the demos) play with sound rather than muted or refused.
const wchar_t kBrowserArguments[] = L"--autoplay-policy=no-user-gesture-required";
// Work posted to the window's own loop, out of the runtime's event handlers:
// those must not run a nested loop or modal UI (an "open with" box).
constexpr UINT kOpenUrlMessage = WM_APP + 1;     // lparam: a std::wstring* to open
constexpr UINT kRecoverMessage = WM_APP + 2;     // wparam: the failed process's kind

HWND g_window = nullptr;  // where platform_open_url posts its work

std::wstring widen(const std::string& text) {
  if (text.empty()) return L"";
  int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0);
  std::wstring out(size_t(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), out.data(), n);
  return out;
}

std::string narrow(const wchar_t* text) {
  if (!text || !*text) return "";
  int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string out(size_t(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
  out.resize(size_t(n - 1));
  return out;
}

// Takes a string the web view allocated with CoTaskMemAlloc.
std::string take_string(LPWSTR text) {
  std::string out = narrow(text);
  CoTaskMemFree(text);
  return out;
}

std::string describe(HRESULT result) {
  char code[16];
  std::snprintf(code, sizeof code, "0x%08lx", static_cast<unsigned long>(result));
  wchar_t* text = nullptr;
  FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                 DWORD(result), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string message = narrow(text);
  LocalFree(text);
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == '.')) {
    message.pop_back();
  }
  return message.empty() ? code : message + " (" + code + ")";
}

// IUnknown for a COM object of the shell's own that implements one
// interface; it is made with one reference.
template <typename Self, typename Interface, const IID& kIid>
class ComObject : public Interface {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, kIid)) {
      *out = static_cast<Interface*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG left = --references_;
    if (left == 0) delete static_cast<Self*>(this);
    return left;
  }

 private:
  std::atomic<ULONG> references_{1};
};

// A COM object for one of WebView2's one-method handler interfaces.
template <typename Interface, const IID& kIid, typename... Args>
class Handler final : public ComObject<Handler<Interface, kIid, Args...>, Interface, kIid> {
 public:
  explicit Handler(std::function<HRESULT(Args...)> call) : call_(std::move(call)) {}
  HRESULT STDMETHODCALLTYPE Invoke(Args... args) override { return call_(args...); }

 private:
  std::function<HRESULT(Args...)> call_;
};

using EnvironmentCreated = Handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
                                   IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, HRESULT,
                                   ICoreWebView2Environment*>;
using ControllerCreated = Handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
                                  IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, HRESULT,
                                  ICoreWebView2Controller*>;
using ScriptAdded = Handler<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler,
                            IID_ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler, HRESULT, LPCWSTR>;
using ResourceRequested = Handler<ICoreWebView2WebResourceRequestedEventHandler,
                                  IID_ICoreWebView2WebResourceRequestedEventHandler, ICoreWebView2*,
                                  ICoreWebView2WebResourceRequestedEventArgs*>;
using MessageReceived = Handler<ICoreWebView2WebMessageReceivedEventHandler,
                                IID_ICoreWebView2WebMessageReceivedEventHandler, ICoreWebView2*,
                                ICoreWebView2WebMessageReceivedEventArgs*>;
using NavigationStarting = Handler<ICoreWebView2NavigationStartingEventHandler,
                                   IID_ICoreWebView2NavigationStartingEventHandler, ICoreWebView2*,
                                   ICoreWebView2NavigationStartingEventArgs*>;
using NewWindowRequested = Handler<ICoreWebView2NewWindowRequestedEventHandler,
                                   IID_ICoreWebView2NewWindowRequestedEventHandler, ICoreWebView2*,
                                   ICoreWebView2NewWindowRequestedEventArgs*>;
using FullScreenChanged = Handler<ICoreWebView2ContainsFullScreenElementChangedEventHandler,
                                  IID_ICoreWebView2ContainsFullScreenElementChangedEventHandler, ICoreWebView2*,
                                  IUnknown*>;
using ProcessFailed = Handler<ICoreWebView2ProcessFailedEventHandler, IID_ICoreWebView2ProcessFailedEventHandler,
                              ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs*>;
using CertificateError = Handler<ICoreWebView2ServerCertificateErrorDetectedEventHandler,
                                 IID_ICoreWebView2ServerCertificateErrorDetectedEventHandler, ICoreWebView2*,
                                 ICoreWebView2ServerCertificateErrorDetectedEventArgs*>;
using DevToolsEvent = Handler<ICoreWebView2DevToolsProtocolEventReceivedEventHandler,
                              IID_ICoreWebView2DevToolsProtocolEventReceivedEventHandler, ICoreWebView2*,
                              ICoreWebView2DevToolsProtocolEventReceivedEventArgs*>;

// `from` as a newer interface, when the runtime has it (MinGW has no
// __uuidof for the SDK's interfaces, so ComPtr::As cannot be used).
template <typename Interface>
ComPtr<Interface> newer(IUnknown* from, const IID& iid) {
  ComPtr<Interface> out;
  if (from) from->QueryInterface(iid, reinterpret_cast<void**>(out.GetAddressOf()));
  return out;
}

// Takes over the one reference a new object comes with. (MinGW's
// ComPtr::Attach adds a reference of its own, unlike Microsoft's: an object
// attached so would never be freed.)
template <typename T>
ComPtr<T> adopt(T* fresh) {
  ComPtr<T> held(fresh);
  if (fresh) fresh->Release();
  return held;
}

// A handler object, whose reference the shell drops once it has handed it
// over (the runtime keeps its own for as long as it needs).
template <typename H, typename Call>
ComPtr<H> make_handler(Call call) {
  return adopt(new H(std::move(call)));
}

// The environment's options: the browser arguments above, and the oldest
// runtime the shell works with (newer interfaces are asked for one by one).
class EnvironmentOptions final
    : public ComObject<EnvironmentOptions, ICoreWebView2EnvironmentOptions, IID_ICoreWebView2EnvironmentOptions> {
 public:
  HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR* out) override { return copy(kBrowserArguments, out); }
  HRESULT STDMETHODCALLTYPE put_AdditionalBrowserArguments(LPCWSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_Language(LPWSTR* out) override { return copy(L"", out); }
  HRESULT STDMETHODCALLTYPE put_Language(LPCWSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_TargetCompatibleBrowserVersion(LPWSTR* out) override {
    return copy(widen(kWebViewRuntimeMinimum).c_str(), out);
  }
  HRESULT STDMETHODCALLTYPE put_TargetCompatibleBrowserVersion(LPCWSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* out) override {
    *out = FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL) override { return E_NOTIMPL; }

 private:
  static HRESULT copy(const wchar_t* text, LPWSTR* out) {
    size_t bytes = (wcslen(text) + 1) * sizeof(wchar_t);
    *out = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
    if (!*out) return E_OUTOFMEMORY;
    std::memcpy(*out, text, bytes);
    return S_OK;
  }
};

using CreateEnvironmentFunction = HRESULT(STDAPICALLTYPE*)(PCWSTR, PCWSTR, ICoreWebView2EnvironmentOptions*,
                                                            ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*);
using RuntimeVersionFunction = HRESULT(STDAPICALLTYPE*)(PCWSTR, LPWSTR*);

struct Loader {
  CreateEnvironmentFunction create_environment = nullptr;
  RuntimeVersionFunction runtime_version = nullptr;
};

std::wstring program_folder() {
  wchar_t path[MAX_PATH * 4];
  DWORD n = GetModuleFileNameW(nullptr, path, DWORD(std::size(path)));
  std::wstring folder(path, n);
  return folder.substr(0, folder.find_last_of(L"\\/") + 1);
}

// WebView2Loader.dll from the program's own folder (by full path: never one
// that the search order would find elsewhere).
bool load_loader(Loader* loader, std::string* error) {
  HMODULE module = LoadLibraryExW((program_folder() + L"WebView2Loader.dll").c_str(), nullptr,
                                  LOAD_WITH_ALTERED_SEARCH_PATH);
  if (module) {
    loader->create_environment = reinterpret_cast<CreateEnvironmentFunction>(
        reinterpret_cast<void*>(GetProcAddress(module, "CreateCoreWebView2EnvironmentWithOptions")));
    loader->runtime_version = reinterpret_cast<RuntimeVersionFunction>(
        reinterpret_cast<void*>(GetProcAddress(module, "GetAvailableCoreWebView2BrowserVersionString")));
  }
  if (loader->create_environment && loader->runtime_version) return true;
  *error = "WebView2Loader.dll is missing or damaged beside lumoapp.exe. Install LumoPlayer again.";
  return false;
}

// The program's folder in the user's local application data: the web view's
// profile (the default, beside the program, is not writable under Program
// Files) and the log file. Empty when Windows cannot say.
std::filesystem::path app_data_folder() {
  PWSTR local = nullptr;
  std::filesystem::path folder;
  if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &local))) {
    folder = std::filesystem::path(local) / L"LumoPlayer";
  }
  CoTaskMemFree(local);
  return folder;
}

// The certificates the settings trust, as compared with what servers show.
std::vector<TrustedCertificateBody> read_trusted(const std::vector<TrustedCertificate>& certificates,
                                                 std::string* error) {
  std::vector<TrustedCertificateBody> out;
  for (const TrustedCertificate& trusted : certificates) {
    std::ifstream file(std::filesystem::u8path(trusted.pem_file), std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    std::string body = pem_certificate_body(text.str());
    if (body.empty()) {
      *error = "cannot read the certificate " + trusted.pem_file;
      return {};
    }
    out.push_back({url_host("https://" + trusted.host + "/"), body});
  }
  return out;
}

void open_now(const std::wstring& url) {
  auto result = reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, L"open", url.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  if (result <= 32) shell_log("cannot open %s (error %d)", log_url(narrow(url.c_str())).c_str(), int(result));
}

class Window {
 public:
  Window(const WindowSettings& settings, const WindowHooks& hooks) : settings_(settings), hooks_(hooks) {}

  int run(std::string* error) {
    if (!load_loader(&loader_, error)) return 1;
    LPWSTR version = nullptr;
    HRESULT found = loader_.runtime_version(nullptr, &version);
    std::string problem = webview_runtime_problem(SUCCEEDED(found) && version ? narrow(version).c_str() : nullptr);
    CoTaskMemFree(version);
    if (!problem.empty()) {
      *error = problem;
      return 1;
    }
    trusted_ = read_trusted(settings_.trusted_certificates, error);
    if (trusted_.size() != settings_.trusted_certificates.size()) return 1;
    if (!create_window(error)) return 1;
    HRESULT started = start_web_view();
    if (FAILED(started)) {
      DestroyWindow(window_);  // before the loop: no WM_QUIT is posted that would close the fatal message at once
      *error = "cannot start the WebView2 runtime: " + describe(started);
      return 1;
    }
    ShowWindow(window_, SW_SHOWNORMAL);
    UpdateWindow(window_);
    looping_ = true;
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
    looping_ = false;
    g_window = nullptr;
    if (!failure_.empty()) {
      *error = failure_;
      return 1;
    }
    return 0;
  }

 private:
  static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_NCCREATE) {
      auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
      SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* self = reinterpret_cast<Window*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    return self ? self->handle(window, message, wparam, lparam) : DefWindowProcW(window, message, wparam, lparam);
  }

  LRESULT handle(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
      case WM_SIZE:
        fit_view();
        return 0;
      case WM_DPICHANGED: {  // moved to a monitor of another scale: Windows proposes the new frame
        const RECT* frame = reinterpret_cast<const RECT*>(lparam);
        SetWindowPos(window, nullptr, frame->left, frame->top, frame->right - frame->left, frame->bottom - frame->top,
                     SWP_NOZORDER | SWP_NOACTIVATE);
        return 0;
      }
      // The keyboard goes back to the page when the window is active again
      // (Alt+Tab, a click on the title bar), not only after a click in the page.
      case WM_ACTIVATE:
        if (LOWORD(wparam) != WA_INACTIVE && !HIWORD(wparam) && controller_) {
          focus_view();  // in place of the default, which gives the focus to the frame window
          return 0;
        }
        break;
      case WM_SETFOCUS:
        focus_view();
        return 0;
      case kOpenUrlMessage: {
        std::unique_ptr<std::wstring> url(reinterpret_cast<std::wstring*>(lparam));
        open_now(*url);
        return 0;
      }
      case kRecoverMessage:
        recover(COREWEBVIEW2_PROCESS_FAILED_KIND(wparam));
        return 0;
      case WM_DESTROY:
        if (controller_) controller_->Close();
        if (looping_) PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcW(window, message, wparam, lparam);
  }

  // The window at its logical size for the scale of the monitor it opens on.
  bool create_window(std::string* error) {
    HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW type{};
    type.cbSize = sizeof type;
    type.lpfnWndProc = procedure;
    type.hInstance = instance;
    type.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(kIconId));
    type.hIconSm = type.hIcon;
    type.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
    type.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    type.lpszClassName = kWindowClass;
    DWORD style = settings_.resizable ? WS_OVERLAPPEDWINDOW : WS_OVERLAPPEDWINDOW & ~(WS_THICKFRAME | WS_MAXIMIZEBOX);
    if (!RegisterClassExW(&type) ||
        !(window_ = CreateWindowExW(0, kWindowClass, widen(settings_.title).c_str(), style, CW_USEDEFAULT,
                                    CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr, instance, this))) {
      *error = "cannot create the window: " + describe(HRESULT_FROM_WIN32(GetLastError()));
      return false;
    }
    g_window = window_;
    UINT dpi = GetDpiForWindow(window_);
    RECT frame{0, 0, MulDiv(int(settings_.inner_width), int(dpi), 96), MulDiv(int(settings_.inner_height), int(dpi), 96)};
    AdjustWindowRectExForDpi(&frame, style, FALSE, 0, dpi);
    SetWindowPos(window_, nullptr, 0, 0, frame.right - frame.left, frame.bottom - frame.top,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    return true;
  }

  void fit_view() {
    if (!controller_) return;
    RECT client;
    GetClientRect(window_, &client);
    controller_->put_Bounds(client);
  }

  void focus_view() {
    if (controller_) controller_->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
  }

  // A failure after the loop started: the window closes and run() reports it.
  HRESULT fail(const std::string& what, HRESULT result) {
    failure_ = what + ": " + describe(result);
    DestroyWindow(window_);
    return S_OK;
  }

  // The environment (the runtime's browser process, with its options and the
  // profile), then the controller and the web view; at start-up, and again
  // when the browser process has ended.
  HRESULT start_web_view() {
    std::filesystem::path folder = app_data_folder();
    std::wstring profile = folder.empty() ? L"" : (folder / L"WebView2").wstring();
    ComPtr<ICoreWebView2EnvironmentOptions> options = adopt<ICoreWebView2EnvironmentOptions>(new EnvironmentOptions());
    return loader_.create_environment(
        nullptr, profile.empty() ? nullptr : profile.c_str(), options.Get(),
        make_handler<EnvironmentCreated>([this](HRESULT result, ICoreWebView2Environment* environment) {
          return on_environment(result, environment);
        }).Get());
  }

  HRESULT on_environment(HRESULT result, ICoreWebView2Environment* environment) {
    if (FAILED(result) || !environment) return fail("cannot start the WebView2 runtime", FAILED(result) ? result : E_FAIL);
    environment_ = environment;
    HRESULT asked = environment_->CreateCoreWebView2Controller(
        window_, make_handler<ControllerCreated>([this](HRESULT created, ICoreWebView2Controller* controller) {
                   return on_controller(created, controller);
                 }).Get());
    return FAILED(asked) ? fail("cannot create the web view", asked) : S_OK;
  }

  HRESULT on_controller(HRESULT result, ICoreWebView2Controller* controller) {
    if (FAILED(result) || !controller) return fail("cannot create the web view", FAILED(result) ? result : E_FAIL);
    controller_ = controller;
    HRESULT got = controller_->get_CoreWebView2(&view_);
    if (FAILED(got)) return fail("cannot create the web view", got);
    if (!configure()) return S_OK;  // the window closes, run() reports why
    fit_view();
    focus_view();
    add_start_scripts();  // the first page once they are in place
    return S_OK;
  }

  // The bridge, the link opener, the console lines and the no-GPU hint at
  // every document's start. Adding them completes later; a page loaded before
  // would miss them, so the first navigation waits for every completion.
  void add_start_scripts() {
    scripts_pending_ = settings_.document_start_scripts.size();
    if (scripts_pending_ == 0) return navigate_to_start();
    for (const std::string& script : settings_.document_start_scripts) {
      HRESULT asked = view_->AddScriptToExecuteOnDocumentCreated(
          widen(script).c_str(), make_handler<ScriptAdded>([this](HRESULT added, LPCWSTR) {
                                   if (FAILED(added)) return fail("cannot prepare the pages", added);
                                   if (--scripts_pending_ == 0) navigate_to_start();
                                   return S_OK;
                                 }).Get());
      if (FAILED(asked)) {
        fail("cannot prepare the pages", asked);
        return;
      }
    }
  }

  void navigate_to_start() { view_->Navigate(widen(std::string(kOrigin) + "/" + settings_.start_page).c_str()); }

  // A window, not a browser: no zoom hot keys (Ctrl+wheel, Ctrl+plus), no
  // browser keys (F5 and Ctrl+R reload, Ctrl+P print, Ctrl+F find, Ctrl+S
  // save; editing keys stay), no pinch zoom and no default context menu
  // (Reload, Save as, Print); developer tools as configured. The bundle on the
  // application origin, new windows to the system's handler, full screen to
  // the monitor, crashed processes recovered, the trusted certificates, and
  // the pages' console lines to the log.
  bool configure() {
    ComPtr<ICoreWebView2Settings> web_settings;
    if (SUCCEEDED(view_->get_Settings(&web_settings))) {
      web_settings->put_IsZoomControlEnabled(FALSE);
      web_settings->put_AreDevToolsEnabled(settings_.developer_tools);
      web_settings->put_IsWebMessageEnabled(TRUE);
      web_settings->put_AreDefaultContextMenusEnabled(FALSE);
      auto keys = newer<ICoreWebView2Settings3>(web_settings.Get(), IID_ICoreWebView2Settings3);
      if (keys) keys->put_AreBrowserAcceleratorKeysEnabled(FALSE);
      auto pinch = newer<ICoreWebView2Settings5>(web_settings.Get(), IID_ICoreWebView2Settings5);
      if (pinch) pinch->put_IsPinchZoomEnabled(FALSE);
    }
    std::wstring pattern = widen(std::string(kOrigin) + "/*");
    // Requests of the workers (the video worker, the threaded core's) are
    // intercepted only by the filter with request source kinds, which every
    // runtime the start-up check accepts has; without it no bundle request
    // may go out, so the window closes with the runtime message instead.
    auto sources = newer<ICoreWebView2_22>(view_.Get(), IID_ICoreWebView2_22);
    if (!sources) {
      failure_ = webview_runtime_too_old("in use");
      DestroyWindow(window_);
      return false;
    }
    sources->AddWebResourceRequestedFilterWithRequestSourceKinds(pattern.c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL,
                                                                 COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_ALL);
    EventRegistrationToken token;
    view_->add_WebResourceRequested(
        make_handler<ResourceRequested>([this](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) {
          return on_resource_request(args);
        }).Get(),
        &token);
    view_->add_WebMessageReceived(
        make_handler<MessageReceived>([this](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) {
          return on_message(args);
        }).Get(),
        &token);
    // Frames show only the application's pages, the top one and every other.
    auto navigation = make_handler<NavigationStarting>(
        [this](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) { return on_navigation(args); });
    view_->add_NavigationStarting(navigation.Get(), &token);
    view_->add_FrameNavigationStarting(navigation.Get(), &token);
    view_->add_NewWindowRequested(
        make_handler<NewWindowRequested>([this](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) {
          return on_new_window(args);
        }).Get(),
        &token);
    view_->add_ContainsFullScreenElementChanged(
        make_handler<FullScreenChanged>([this](ICoreWebView2*, IUnknown*) { return on_full_screen_changed(); }).Get(),
        &token);
    view_->add_ProcessFailed(
        make_handler<ProcessFailed>([this](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* args) {
          return on_process_failed(args);
        }).Get(),
        &token);
    if (auto certificates = newer<ICoreWebView2_14>(view_.Get(), IID_ICoreWebView2_14)) {
      certificates->add_ServerCertificateErrorDetected(
          make_handler<CertificateError>([this](ICoreWebView2*, ICoreWebView2ServerCertificateErrorDetectedEventArgs* args) {
            return on_certificate_error(args);
          }).Get(),
          &token);
    }
    log_console_lines();
    return true;
  }

  HRESULT on_resource_request(ICoreWebView2WebResourceRequestedEventArgs* args) {
    ComPtr<ICoreWebView2WebResourceRequest> request;
    LPWSTR uri = nullptr;
    LPWSTR method = nullptr;
    if (FAILED(args->get_Request(&request)) || FAILED(request->get_Uri(&uri)) || FAILED(request->get_Method(&method))) {
      CoTaskMemFree(uri);
      return S_OK;
    }
    // The bundle's files are decompressed once and shared (bundle_serve), so
    // an answer costs no copy of its file, whatever its address's query.
    std::optional<HttpAnswer> answer = origin_answer(*settings_.bundle, kOrigin, take_string(method), take_string(uri));
    if (!answer) return S_OK;  // not the application's: the network answers
    std::string headers;
    for (const auto& [name, value] : http_answer_headers(*answer)) headers += name + ": " + value + "\r\n";
    std::string_view body = answer->head_only ? std::string_view() : std::string_view(answer->body);
    ComPtr<IStream> stream = adopt(SHCreateMemStream(reinterpret_cast<const BYTE*>(body.data()), UINT(body.size())));
    ComPtr<ICoreWebView2WebResourceResponse> response;
    if (SUCCEEDED(environment_->CreateWebResourceResponse(stream.Get(), answer->status,
                                                          widen(http_reason(answer->status)).c_str(),
                                                          widen(headers).c_str(), &response))) {
      args->put_Response(response.Get());
    }
    return S_OK;
  }

  // A bridge call from the page. Only pages of the application origin may call.
  HRESULT on_message(ICoreWebView2WebMessageReceivedEventArgs* args) {
    LPWSTR source = nullptr;
    LPWSTR text = nullptr;
    if (FAILED(args->get_Source(&source))) return S_OK;
    std::string page = take_string(source);
    // The runtime raises this event for the top document only (frames have
    // their own), so the sender is the top frame.
    if (!bridge_sender_allowed(kOrigin, page, true) || FAILED(args->TryGetWebMessageAsString(&text))) {
      shell_log("bridge: a message from %s was ignored", log_url(page).c_str());
      return S_OK;
    }
    std::string error;
    std::optional<BridgeCall> call = bridge_parse_call(take_string(text), &error);
    if (!call) {
      shell_log("bridge: %s", error.c_str());
      return S_OK;
    }
    BridgeReply reply =
        hooks_.on_command(settings_.label, call->command, bridge_call_arguments(*call), person_just_acted());
    view_->PostWebMessageAsJson(widen(bridge_reply_json(call->id, reply)).c_str());
    return S_OK;
  }

  // The person's last click or key in the session (the page's input goes to
  // the runtime's own window, which this program does not see), for the
  // gesture rule of bridge calls.
  static bool person_just_acted() {
    LASTINPUTINFO input{};
    input.cbSize = sizeof input;
    if (!GetLastInputInfo(&input)) return false;
    DWORD since = GetTickCount() - input.dwTime;  // wraps as the ticks do
    return since <= DWORD(kUserInputSpanMs);
  }

  // A navigation of the page or of a frame: only the application's pages
  // load; another address is cancelled and, on the person's click, goes to
  // the system's handler.
  HRESULT on_navigation(ICoreWebView2NavigationStartingEventArgs* args) {
    LPWSTR uri = nullptr;
    BOOL user = FALSE;
    if (FAILED(args->get_Uri(&uri))) return S_OK;
    std::string url = take_string(uri);
    if (FAILED(args->get_IsUserInitiated(&user))) user = FALSE;
    NavigationDecision verdict = navigation_decision(kOrigin, url, user);
    if (verdict == NavigationDecision::kAllow) return S_OK;
    args->put_Cancel(TRUE);
    if (verdict == NavigationDecision::kOpenOutside) {
      hooks_.open_outside(url, user);
    } else {
      shell_log("a page's navigation to %s was cancelled", log_url(url).c_str());
    }
    return S_OK;
  }

  // Pages of the application open in this window; addresses elsewhere go to
  // the system's handler when the person asked for them (the policy's gesture
  // rule and rate limit); no other window is ever made.
  HRESULT on_new_window(ICoreWebView2NewWindowRequestedEventArgs* args) {
    LPWSTR uri = nullptr;
    BOOL user = FALSE;
    args->put_Handled(TRUE);
    if (FAILED(args->get_Uri(&uri))) return S_OK;
    std::string url = take_string(uri);
    if (FAILED(args->get_IsUserInitiated(&user))) user = FALSE;
    if (url_on_origin(kOrigin, url)) {
      view_->Navigate(widen(url).c_str());
    } else {
      hooks_.open_outside(url, user);
    }
    return S_OK;
  }

  // An element in full screen fills the monitor, not only the web view: the
  // window goes borderless over the monitor's whole area, and comes back to
  // its place, size and frame when the page leaves full screen (Escape, the
  // page's own button).
  HRESULT on_full_screen_changed() {
    BOOL full = FALSE;
    view_->get_ContainsFullScreenElement(&full);
    set_full_screen(full);
    return S_OK;
  }

  void set_full_screen(bool full) {
    if (full && !full_screen_) {
      full_screen_ = true;
      saved_style_ = GetWindowLongPtrW(window_, GWL_STYLE);
      saved_placement_.length = sizeof saved_placement_;
      GetWindowPlacement(window_, &saved_placement_);
      MONITORINFO monitor{};
      monitor.cbSize = sizeof monitor;
      GetMonitorInfoW(MonitorFromWindow(window_, MONITOR_DEFAULTTONEAREST), &monitor);
      const RECT& area = monitor.rcMonitor;
      SetWindowLongPtrW(window_, GWL_STYLE, saved_style_ & ~LONG_PTR(WS_OVERLAPPEDWINDOW));
      SetWindowPos(window_, HWND_TOP, area.left, area.top, area.right - area.left, area.bottom - area.top,
                   SWP_NOOWNERZORDER | SWP_FRAMECHANGED);
    } else if (!full && full_screen_) {
      full_screen_ = false;
      SetWindowLongPtrW(window_, GWL_STYLE, saved_style_);
      SetWindowPlacement(window_, &saved_placement_);
      SetWindowPos(window_, nullptr, 0, 0, 0, 0,
                   SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOOWNERZORDER | SWP_FRAMECHANGED);
    }
  }

  // A process of the web view ended. The page's (or a page that stopped
  // answering) is loaded again; when the browser process itself ended the
  // environment and the web view are made again. The others (GPU, utility)
  // the runtime starts again by itself. Done after the handler returns.
  HRESULT on_process_failed(ICoreWebView2ProcessFailedEventArgs* args) {
    COREWEBVIEW2_PROCESS_FAILED_KIND kind;
    if (FAILED(args->get_ProcessFailedKind(&kind))) return S_OK;
    switch (kind) {
      case COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED:
      case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED:
      case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE:
        PostMessageW(window_, kRecoverMessage, WPARAM(kind), 0);
        break;
      default:
        shell_log("a process of the web view ended (kind %d); the runtime starts it again", int(kind));
    }
    return S_OK;
  }

  void recover(COREWEBVIEW2_PROCESS_FAILED_KIND kind) {
    if (!recoveries_.allow(policy_now_ms())) {
      fail("the web view's processes keep ending", HRESULT_FROM_WIN32(ERROR_PROCESS_ABORTED));
      return;
    }
    if (kind != COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED) {
      shell_log("the page's process %s; loading the page again",
                kind == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED ? "ended" : "stopped answering");
      if (view_) view_->Reload();
      return;
    }
    shell_log("the web view's browser process ended; starting the web view again");
    set_full_screen(false);  // the new page starts in the window
    if (controller_) controller_->Close();
    view_.Reset();
    controller_.Reset();
    environment_.Reset();
    HRESULT started = start_web_view();
    if (FAILED(started)) fail("cannot start the WebView2 runtime", started);
  }

  // The demo server's own certificate is accepted for its host, and only it:
  // any other failed certificate keeps the runtime's refusal.
  HRESULT on_certificate_error(ICoreWebView2ServerCertificateErrorDetectedEventArgs* args) {
    LPWSTR uri = nullptr;
    LPWSTR pem = nullptr;
    ComPtr<ICoreWebView2Certificate> certificate;
    if (FAILED(args->get_RequestUri(&uri))) return S_OK;
    std::string url = take_string(uri);
    bool trusted = SUCCEEDED(args->get_ServerCertificate(&certificate)) && certificate &&
                   SUCCEEDED(certificate->ToPemEncoding(&pem)) && certificate_trusted(trusted_, url, take_string(pem));
    args->put_Action(trusted ? COREWEBVIEW2_SERVER_CERTIFICATE_ERROR_ACTION_ALWAYS_ALLOW
                             : COREWEBVIEW2_SERVER_CERTIFICATE_ERROR_ACTION_DEFAULT);
    if (!trusted) shell_log("the certificate of %s is not trusted", log_url(url).c_str());
    return S_OK;
  }

  // The pages' console lines, which WebView2 prints nowhere, through its
  // developer protocol into the log: the page's own, and those of its workers
  // (the core logs from the video worker), each attached as it starts.
  void log_console_lines() {
    ComPtr<ICoreWebView2DevToolsProtocolEventReceiver> console;
    ComPtr<ICoreWebView2DevToolsProtocolEventReceiver> attached;
    EventRegistrationToken token;
    if (SUCCEEDED(view_->GetDevToolsProtocolEventReceiver(L"Runtime.consoleAPICalled", &console))) {
      console->add_DevToolsProtocolEventReceived(
          make_handler<DevToolsEvent>([](ICoreWebView2*, ICoreWebView2DevToolsProtocolEventReceivedEventArgs* args) {
            LPWSTR json = nullptr;
            if (FAILED(args->get_ParameterObjectAsJson(&json))) return S_OK;
            if (auto line = page_console_line(take_string(json))) shell_log("%s", line->c_str());
            return S_OK;
          }).Get(),
          &token);
    }
    auto sessions = newer<ICoreWebView2_11>(view_.Get(), IID_ICoreWebView2_11);
    if (sessions &&
        SUCCEEDED(view_->GetDevToolsProtocolEventReceiver(L"Target.attachedToTarget", &attached))) {
      attached->add_DevToolsProtocolEventReceived(
          make_handler<DevToolsEvent>([this](ICoreWebView2*, ICoreWebView2DevToolsProtocolEventReceivedEventArgs* args) {
            LPWSTR json = nullptr;
            if (FAILED(args->get_ParameterObjectAsJson(&json))) return S_OK;
            auto event = json_object_members(take_string(json));
            auto session = event ? event->find("sessionId") : decltype(event->end()){};
            if (!event || session == event->end() || session->second.type != BridgeArgument::Type::kText) return S_OK;
            if (auto view = newer<ICoreWebView2_11>(view_.Get(), IID_ICoreWebView2_11)) {
              view->CallDevToolsProtocolMethodForSession(widen(session->second.text).c_str(), L"Runtime.enable", L"{}",
                                                         nullptr);
            }
            return S_OK;
          }).Get(),
          &token);
      view_->CallDevToolsProtocolMethod(
          L"Target.setAutoAttach", L"{\"autoAttach\":true,\"waitForDebuggerOnStart\":false,\"flatten\":true}", nullptr);
    }
    view_->CallDevToolsProtocolMethod(L"Runtime.enable", L"{}", nullptr);
  }

  const WindowSettings& settings_;
  const WindowHooks& hooks_;
  Loader loader_;
  HWND window_ = nullptr;
  bool looping_ = false;
  ComPtr<ICoreWebView2Environment> environment_;
  ComPtr<ICoreWebView2Controller> controller_;
  ComPtr<ICoreWebView2> view_;
  size_t scripts_pending_ = 0;
  std::vector<TrustedCertificateBody> trusted_;
  bool full_screen_ = false;
  LONG_PTR saved_style_ = 0;
  WINDOWPLACEMENT saved_placement_{};
  RecoveryLimit recoveries_;
  std::string failure_;
};

}  // namespace

int platform_run_window(const WindowSettings& settings, const WindowHooks& hooks, std::string* error) {
  // The log file where a person finds it: %LOCALAPPDATA%\\LumoPlayer\\lumoapp.log.
  std::filesystem::path folder = app_data_folder();
  std::error_code ignored;
  if (!folder.empty()) {
    std::filesystem::create_directories(folder, ignored);
    shell_log_to_file(folder / L"lumoapp.log", kShellLogLimit);
  }
  // WebView2 lives in a single-threaded apartment on the window's thread.
  if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {
    *error = "cannot initialise COM";
    return 1;
  }
  int status = Window(settings, hooks).run(error);
  CoUninitialize();
  return status;
}
// A DXGI adapter that is neither a software one nor the Basic Render Driver
// (WARP, which is what a machine without a GPU gets). When DXGI cannot say,
// the page finds out from WebGL itself.
bool platform_has_gpu() {
  IDXGIFactory1* factory = nullptr;
  if (FAILED(CreateDXGIFactory1(__uuidof(IDXGIFactory1), reinterpret_cast<void**>(&factory)))) return true;
  bool found = false;
  IDXGIAdapter1* adapter = nullptr;
  for (UINT i = 0; !found && factory->EnumAdapters1(i, &adapter) != DXGI_ERROR_NOT_FOUND; i++) {
    DXGI_ADAPTER_DESC1 description;
    if (SUCCEEDED(adapter->GetDesc1(&description))) {
      bool basic_render_driver = description.VendorId == 0x1414 && description.DeviceId == 0x8c;
      found = !(description.Flags & DXGI_ADAPTER_FLAG_SOFTWARE) && !basic_render_driver;
    }
    adapter->Release();
  }
  factory->Release();
  return found;
}

// Called from the runtime's event handlers (a link, the bridge), where modal
// UI is forbidden and ShellExecuteW may show an "open with" box: the window's
// loop opens the address once the handler has returned.
bool platform_open_url(const std::string& url) {
  auto* posted = new std::wstring(widen(url));
  if (g_window && PostMessageW(g_window, kOpenUrlMessage, 0, reinterpret_cast<LPARAM>(posted))) return true;
  delete posted;
  open_now(widen(url));
  return true;
}

void platform_show_fatal(const std::string& message) {
  MessageBoxW(nullptr, widen(message).c_str(), L"LumoPlayer", MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
}
