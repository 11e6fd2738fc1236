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
#include <cstdio>
#include <functional>
#include <string>

#include "WebView2.h"
#include "bridge_message.h"
#include "http_answer.h"
#include "platform/window.h"
#include "webview_runtime.h"

using Microsoft::WRL::ComPtr;

namespace {

const char kOrigin[] = "http://lumoplayer.localhost";
const wchar_t kWindowClass[] = L"LumoPlayerWindow";
constexpr int kIconId = 32512;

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

// A COM object for one of WebView2's one-method handler interfaces.
template <typename Interface, const IID& kIid, typename... Args>
class Handler final : public Interface {
 public:
  explicit Handler(std::function<HRESULT(Args...)> call) : call_(std::move(call)) {}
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
    if (left == 0) delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE Invoke(Args... args) override { return call_(args...); }

 private:
  std::atomic<ULONG> references_{1};
  std::function<HRESULT(Args...)> call_;
};

using EnvironmentCreated = Handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
                                   IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, HRESULT,
                                   ICoreWebView2Environment*>;
using ControllerCreated = Handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
                                  IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, HRESULT,
                                  ICoreWebView2Controller*>;
using ResourceRequested = Handler<ICoreWebView2WebResourceRequestedEventHandler,
                                  IID_ICoreWebView2WebResourceRequestedEventHandler, ICoreWebView2*,
                                  ICoreWebView2WebResourceRequestedEventArgs*>;
using MessageReceived = Handler<ICoreWebView2WebMessageReceivedEventHandler,
                                IID_ICoreWebView2WebMessageReceivedEventHandler, ICoreWebView2*,
                                ICoreWebView2WebMessageReceivedEventArgs*>;
using NewWindowRequested = Handler<ICoreWebView2NewWindowRequestedEventHandler,
                                   IID_ICoreWebView2NewWindowRequestedEventHandler, ICoreWebView2*,
                                   ICoreWebView2NewWindowRequestedEventArgs*>;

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

// Where the web view keeps its profile: the user's local application data (the
// default, beside the program, is not writable under Program Files).
std::wstring user_data_folder() {
  PWSTR local = nullptr;
  std::wstring folder;
  if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &local))) {
    folder = std::wstring(local) + L"\\LumoPlayer\\WebView2";
  }
  CoTaskMemFree(local);
  return folder;
}

class Window {
 public:
  Window(const WindowSettings& settings, const WindowHooks& hooks) : settings_(settings), hooks_(hooks) {}

  int run(std::string* error) {
    Loader loader;
    if (!load_loader(&loader, error)) return 1;
    LPWSTR version = nullptr;
    HRESULT found = loader.runtime_version(nullptr, &version);
    std::string problem = webview_runtime_problem(SUCCEEDED(found) && version ? narrow(version).c_str() : nullptr);
    CoTaskMemFree(version);
    if (!problem.empty()) {
      *error = problem;
      return 1;
    }
    if (!create_window(error)) return 1;
    std::wstring profile = user_data_folder();
    HRESULT started = loader.create_environment(
        nullptr, profile.empty() ? nullptr : profile.c_str(), nullptr,
        new EnvironmentCreated([this](HRESULT result, ICoreWebView2Environment* environment) {
          return on_environment(result, environment);
        }));
    if (FAILED(started)) {
      DestroyWindow(window_);
      *error = "cannot start the WebView2 runtime: " + describe(started);
      return 1;
    }
    ShowWindow(window_, SW_SHOWNORMAL);
    UpdateWindow(window_);
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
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
      case WM_DESTROY:
        if (controller_) controller_->Close();
        PostQuitMessage(0);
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

  // A failure after the loop started: the window closes and run() reports it.
  HRESULT fail(const std::string& what, HRESULT result) {
    failure_ = what + ": " + describe(result);
    DestroyWindow(window_);
    return S_OK;
  }

  HRESULT on_environment(HRESULT result, ICoreWebView2Environment* environment) {
    if (FAILED(result) || !environment) return fail("cannot start the WebView2 runtime", FAILED(result) ? result : E_FAIL);
    environment_ = environment;
    HRESULT asked = environment_->CreateCoreWebView2Controller(
        window_, new ControllerCreated([this](HRESULT created, ICoreWebView2Controller* controller) {
          return on_controller(created, controller);
        }));
    return FAILED(asked) ? fail("cannot create the web view", asked) : S_OK;
  }

  HRESULT on_controller(HRESULT result, ICoreWebView2Controller* controller) {
    if (FAILED(result) || !controller) return fail("cannot create the web view", FAILED(result) ? result : E_FAIL);
    controller_ = controller;
    HRESULT got = controller_->get_CoreWebView2(&view_);
    if (FAILED(got)) return fail("cannot create the web view", got);
    configure();
    fit_view();
    controller_->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
    view_->Navigate(widen(std::string(kOrigin) + "/" + settings_.start_page).c_str());
    return S_OK;
  }

  // Zoom hot keys off and developer tools as configured; the bridge, the
  // link opener and the console lines at every document's start; the bundle
  // on the application origin; new windows to the system's handler.
  void configure() {
    ComPtr<ICoreWebView2Settings> web_settings;
    if (SUCCEEDED(view_->get_Settings(&web_settings))) {
      web_settings->put_IsZoomControlEnabled(FALSE);
      web_settings->put_AreDevToolsEnabled(settings_.developer_tools);
      web_settings->put_IsWebMessageEnabled(TRUE);
    }
    for (const std::string& script : settings_.document_start_scripts) {
      view_->AddScriptToExecuteOnDocumentCreated(widen(script).c_str(), nullptr);
    }
    EventRegistrationToken token;
    view_->AddWebResourceRequestedFilter(widen(std::string(kOrigin) + "/*").c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
    view_->add_WebResourceRequested(
        new ResourceRequested([this](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) {
          return on_resource_request(args);
        }),
        &token);
    view_->add_WebMessageReceived(
        new MessageReceived([this](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) {
          return on_message(args);
        }),
        &token);
    view_->add_NewWindowRequested(
        new NewWindowRequested([this](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) {
          return on_new_window(args);
        }),
        &token);
  }

  HRESULT on_resource_request(ICoreWebView2WebResourceRequestedEventArgs* args) {
    ComPtr<ICoreWebView2WebResourceRequest> request;
    LPWSTR uri = nullptr;
    LPWSTR method = nullptr;
    if (FAILED(args->get_Request(&request)) || FAILED(request->get_Uri(&uri)) || FAILED(request->get_Method(&method))) {
      CoTaskMemFree(uri);
      return S_OK;
    }
    std::string url = take_string(uri);
    std::optional<HttpAnswer> answer = origin_answer(*settings_.bundle, kOrigin, take_string(method), url);
    if (!answer) return S_OK;  // not the application's: the network answers
    std::string headers;
    for (const auto& [name, value] : http_answer_headers(*answer)) headers += name + ": " + value + "\r\n";
    std::string_view body = answer->head_only ? std::string_view() : std::string_view(answer->body);
    ComPtr<IStream> stream;
    stream.Attach(SHCreateMemStream(reinterpret_cast<const BYTE*>(body.data()), UINT(body.size())));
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
    if (!url_on_origin(kOrigin, page) || FAILED(args->TryGetWebMessageAsString(&text))) {
      std::fprintf(stderr, "bridge: a message from %s was ignored\n", page.c_str());
      return S_OK;
    }
    std::string error;
    std::optional<BridgeCall> call = bridge_parse_call(take_string(text), &error);
    if (!call) {
      std::fprintf(stderr, "bridge: %s\n", error.c_str());
      return S_OK;
    }
    BridgeReply reply = hooks_.on_command(settings_.label, call->command, bridge_call_arguments(*call));
    view_->PostWebMessageAsJson(widen(bridge_reply_json(call->id, reply)).c_str());
    return S_OK;
  }

  // Pages of the application open in this window; addresses elsewhere with
  // the schemes the link opener permits go to the system's handler; no other
  // window is ever made.
  HRESULT on_new_window(ICoreWebView2NewWindowRequestedEventArgs* args) {
    LPWSTR uri = nullptr;
    args->put_Handled(TRUE);
    if (FAILED(args->get_Uri(&uri))) return S_OK;
    std::string url = take_string(uri);
    if (url_on_origin(kOrigin, url)) {
      view_->Navigate(widen(url).c_str());
    } else if (bridge_url_permitted(url)) {
      platform_open_url(url);
    }
    return S_OK;
  }

  const WindowSettings& settings_;
  const WindowHooks& hooks_;
  HWND window_ = nullptr;
  ComPtr<ICoreWebView2Environment> environment_;
  ComPtr<ICoreWebView2Controller> controller_;
  ComPtr<ICoreWebView2> view_;
  std::string failure_;
};

}  // namespace

int platform_run_window(const WindowSettings& settings, const WindowHooks& hooks, std::string* error) {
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

bool platform_open_url(const std::string& url) {
  auto result = reinterpret_cast<INT_PTR>(
      ShellExecuteW(nullptr, L"open", widen(url).c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  if (result <= 32) std::fprintf(stderr, "cannot open %s (error %d)\n", url.c_str(), int(result));
  return result > 32;
}

void platform_show_fatal(const std::string& message) {
  MessageBoxW(nullptr, widen(message).c_str(), L"LumoPlayer", MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
}
