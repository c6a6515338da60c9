// The shell's WebBrowser object hosted in place in the control's child
// window. The site below is the minimum a host needs (client site, in-place
// site and frame) plus the DWebBrowserEvents2 sink; the events go to the
// control's handlers on the window thread (an apartment-threaded object
// calls back on the thread that made it).
#include <exdisp.h>
#include <exdispid.h>
#include <ocidl.h>
#include <oleauto.h>

#include <atomic>
#include <utility>

#include "../graphics/WebBrowserEngine.h"
#include "platform/win32/Handles.h"
#include "Text.h"
#include "platform/Forms.h"
#include "platform/SysUtils.h"

namespace {

// Calls and events take opposite paths between the control and the COM browser object. Win32Engine
// passes the control's requests to the object, while the object calls back into Site for its
// window and frame and to report events, which Site::Invoke unpacks and hands to the control.
// TWebBrowser::Create must give the control its bounds and parent before Attach, which connects
// the site, activates the object and then subscribes to events. The object may hold references to
// Site after the engine is gone, so the engine cuts Site's uncounted back pointer when it is
// destroyed.
class Win32Engine;

// A BSTR owned here.
class Bstr {
 public:
  explicit Bstr(const String& text)
      : bstr_(SysAllocStringLen(reinterpret_cast<const OLECHAR*>(text.data()), static_cast<UINT>(text.size()))) {}
  Bstr() = default;
  // SysFreeString accepts null, so an object that was never filled needs no check.
  ~Bstr() { SysFreeString(bstr_); }
  Bstr(const Bstr&) = delete;
  Bstr& operator=(const Bstr&) = delete;
  BSTR get() const { return bstr_; }
  // For calls that return a new BSTR. Use it only while the object is empty: the callee overwrites
  // the pointer without freeing what it held.
  BSTR* out() { return &bstr_; }
  // A null BSTR counts as an empty string. SysStringLen reads the stored length, so embedded null
  // characters survive.
  String Text() const { return bstr_ ? Win32::FromWide(bstr_, SysStringLen(bstr_)) : String(); }

 private:
  BSTR bstr_ = nullptr;
};

// The text of a VARIANT event argument (a BSTR, possibly by reference
// through a VARIANT*); empty for anything else.
String TextOf(const VARIANT& arg) {
  const VARIANT* v = &arg;
  // Unwraps a single level of reference; the checks below then see the inner VARIANT.
  if (V_VT(v) == (VT_BYREF | VT_VARIANT) && V_VARIANTREF(v)) v = V_VARIANTREF(v);
  if (V_VT(v) == VT_BSTR && V_BSTR(v)) return Win32::FromWide(V_BSTR(v), SysStringLen(V_BSTR(v)));
  if (V_VT(v) == (VT_BYREF | VT_BSTR) && V_BSTRREF(v) && *V_BSTRREF(v)) {
    return Win32::FromWide(*V_BSTRREF(v), SysStringLen(*V_BSTRREF(v)));
  }
  return String();
}

// Takes a 32-bit integer by value or by reference, also inside a referenced VARIANT; other types
// give 0.
int32_t IntOf(const VARIANT& arg) {
  const VARIANT* v = &arg;
  if (V_VT(v) == (VT_BYREF | VT_VARIANT) && V_VARIANTREF(v)) v = V_VARIANTREF(v);
  if (V_VT(v) == VT_I4) return V_I4(v);
  if (V_VT(v) == (VT_BYREF | VT_I4) && V_I4REF(v)) return *V_I4REF(v);
  return 0;
}

// Answers through the caller's own variable, and does nothing if the argument is not a BOOL by
// reference. VARIANT_TRUE is -1, so a C++ true (1) must not be stored directly.
void SetCancel(VARIANT& arg, bool cancel) {
  if (V_VT(&arg) == (VT_BYREF | VT_BOOL) && V_BOOLREF(&arg)) *V_BOOLREF(&arg) = cancel ? VARIANT_TRUE : VARIANT_FALSE;
}

// COM interfaces have no virtual destructor by design: an object deletes
// itself in Release through its own final type, never through a base.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

// The host side the browser object talks to. Reference counted for COM;
// the engine holds one reference and cuts the link to itself when it goes.
class Site final : public IOleClientSite, public IOleInPlaceSite, public IOleInPlaceFrame, public IDispatch {
 public:
  Site(Win32Engine* engine, HWND host) : engine_(engine), host_(host) {}

  // From here on Invoke ignores events, while the window callbacks still answer from host_.
  void Detach() { engine_ = nullptr; }

  // IUnknown
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    // Each base has its own part of the object, so the pointer must be cast to the interface asked
    // for. IUnknown goes through one fixed base because COM compares those pointers to tell
    // whether two interfaces belong to the same object.
    if (iid == IID_IUnknown || iid == IID_IOleClientSite) {
      *out = static_cast<IOleClientSite*>(this);
    } else if (iid == IID_IOleInPlaceSite || iid == IID_IOleWindow) {
      *out = static_cast<IOleInPlaceSite*>(this);
    } else if (iid == IID_IOleInPlaceFrame || iid == IID_IOleInPlaceUIWindow) {
      *out = static_cast<IOleInPlaceFrame*>(this);
    } else if (iid == IID_IDispatch || iid == DIID_DWebBrowserEvents2) {
      *out = static_cast<IDispatch*>(this);
    } else {
      return E_NOINTERFACE;
    }
    // The pointer handed out counts as a reference, which the caller releases.
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    // The count is kept in a local because the members are gone after the delete.
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }

  // IOleClientSite
  HRESULT STDMETHODCALLTYPE SaveObject() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetMoniker(DWORD, DWORD, IMoniker** moniker) override {
    if (moniker) *moniker = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetContainer(IOleContainer** container) override {
    if (container) *container = nullptr;
    return E_NOINTERFACE;
  }
  HRESULT STDMETHODCALLTYPE ShowObject() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnShowWindow(BOOL) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE RequestNewObjectLayout() override { return E_NOTIMPL; }

  // IOleWindow (both the in-place site and the frame)
  HRESULT STDMETHODCALLTYPE GetWindow(HWND* window) override {
    if (!window) return E_POINTER;
    *window = host_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE ContextSensitiveHelp(BOOL) override { return E_NOTIMPL; }

  // IOleInPlaceSite
  HRESULT STDMETHODCALLTYPE CanInPlaceActivate() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnInPlaceActivate() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnUIActivate() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE GetWindowContext(IOleInPlaceFrame** frame, IOleInPlaceUIWindow** document,
                                             LPRECT position, LPRECT clip, LPOLEINPLACEFRAMEINFO info) override {
    // The site serves as its own frame; the caller releases this pointer, hence the AddRef.
    if (frame) {
      *frame = this;
      AddRef();
    }
    // Null tells the object that the document window is the same as the frame window.
    if (document) *document = nullptr;
    RECT client{0, 0, 0, 0};
    GetClientRect(host_, &client);
    if (position) *position = client;
    if (clip) *clip = client;
    if (info) {
      info->fMDIApp = FALSE;
      info->hwndFrame = GetAncestor(host_, GA_ROOT);
      info->haccel = nullptr;
      info->cAccelEntries = 0;
    }
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Scroll(SIZE) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE OnUIDeactivate(BOOL) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnInPlaceDeactivate() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE DiscardUndoState() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE DeactivateAndUndo() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE OnPosRectChange(LPCRECT) override { return S_OK; }

  // IOleInPlaceUIWindow / IOleInPlaceFrame: no menus, toolbars or status
  HRESULT STDMETHODCALLTYPE GetBorder(LPRECT) override { return INPLACE_E_NOTOOLSPACE; }
  HRESULT STDMETHODCALLTYPE RequestBorderSpace(LPCBORDERWIDTHS) override { return INPLACE_E_NOTOOLSPACE; }
  HRESULT STDMETHODCALLTYPE SetBorderSpace(LPCBORDERWIDTHS) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE SetActiveObject(IOleInPlaceActiveObject*, LPCOLESTR) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE InsertMenus(HMENU, LPOLEMENUGROUPWIDTHS) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE SetMenu(HMENU, HOLEMENU, HWND) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE RemoveMenus(HMENU) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE SetStatusText(LPCOLESTR) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE EnableModeless(BOOL) override { return S_OK; }
  // S_FALSE reports that the frame did not use the keystroke.
  HRESULT STDMETHODCALLTYPE TranslateAccelerator(LPMSG, WORD) override { return S_FALSE; }

  // IDispatch: the DWebBrowserEvents2 sink
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
    if (count) *count = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  // Defined after Win32Engine, whose full definition it needs to reach the control.
  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*,
                                   UINT*) override;

 private:
  // Private, so that outside code cannot delete a Site or put one on the stack; it goes through
  // Release.
  ~Site() = default;

  // Starts at one for the creator. Storing a new Site in a ComPtr by assignment instead of Attach
  // would add a second count, and the object would never be freed.
  std::atomic<ULONG> references_{1};
  Win32Engine* engine_;
  HWND host_;
};

#pragma GCC diagnostic pop

class Win32Engine : public TWebBrowser::Engine {
 public:
  ~Win32Engine() override {
    // Unsubscribing comes first, so that closing the object no longer sends events through this
    // connection.
    if (events_ && cookie_) events_->Unadvise(cookie_);
    if (object_) {
      object_->Close(OLECLOSE_NOSAVE);
      object_->SetClientSite(nullptr);
    }
    if (site_) {
      // Detach must precede Reset: if the browser still holds a reference, Site lives on and would
      // otherwise keep a dangling engine pointer.
      site_->Detach();
      site_.Reset();
    }
  }

  // A false return may leave some members set; the destructor checks each one and cleans up what
  // was made. A failed event subscription is not fatal: the browser then works without events and
  // the result is still true.
  bool Attach(TWebBrowser& control) override {
    control_ = &control;
    const HWND host = static_cast<HWND>(control.Handle());
    if (!host) return false;
    if (FAILED(CoCreateInstance(CLSID_WebBrowser, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&object_)))) {
      return false;
    }
    // The site is made with one reference, which site_ takes over.
    site_.Attach(new Site(this, host));
    // The site has to be in place before activation, during which the object asks it for the
    // window and frame.
    if (FAILED(object_->SetClientSite(site_.Get()))) return false;
    RECT client{0, 0, control.Width(), control.Height()};
    if (FAILED(object_->DoVerb(OLEIVERB_INPLACEACTIVATE, nullptr, site_.Get(), 0, host, &client))) return false;
    if (FAILED(object_.As(&browser_))) return false;
    Win32::ComPtr<IConnectionPointContainer> points;
    if (SUCCEEDED(object_.As(&points)) && SUCCEEDED(points->FindConnectionPoint(DIID_DWebBrowserEvents2, &events_))) {
      // Zero marks "not subscribed", which the destructor tests before Unadvise.
      if (FAILED(events_->Advise(static_cast<IDispatch*>(site_.Get()), &cookie_))) cookie_ = 0;
    }
    Placed();
    return true;
  }

  void Navigate(const String& url, int32_t flags) override {
    if (!browser_) return;
    const Bstr address(url);
    VARIANT navFlags;
    VariantInit(&navFlags);
    V_VT(&navFlags) = VT_I4;
    V_I4(&navFlags) = flags;
    // An empty VARIANT stands for an omitted argument: target frame, post data and headers.
    // Neither VARIANT here owns memory, so no VariantClear is needed.
    VARIANT empty;
    VariantInit(&empty);
    browser_->Navigate(address.get(), &navFlags, &empty, &empty, &empty);
  }

  int32_t ReadyState() const override {
    READYSTATE state = READYSTATE_UNINITIALIZED;
    // 0 is also the value of READYSTATE_UNINITIALIZED, so a missing browser or failed call looks
    // like one that has not loaded anything.
    if (!browser_ || FAILED(browser_->get_ReadyState(&state))) return 0;
    return static_cast<int32_t>(state);
  }

  String LocationURL() const override {
    Bstr url;
    if (!browser_ || FAILED(browser_->get_LocationURL(url.out()))) return String();
    return url.Text();
  }

  void Placed() override {
    if (!object_ || !control_) return;
    Win32::ComPtr<IOleInPlaceObject> inPlace;
    if (FAILED(object_.As(&inPlace))) return;
    // The rectangle is relative to the host window, not to the form: a 300 by 200 control placed
    // at (40, 30) gives {0, 0, 300, 200}. Using it for the clip as well leaves the whole area
    // visible.
    const RECT client{0, 0, control_->Width(), control_->Height()};
    inPlace->SetObjectRects(&client, &client);
  }

  TWebBrowser* Control() const { return control_; }

 private:
  // Not owned; null until Attach.
  TWebBrowser* control_ = nullptr;
  Win32::ComPtr<IOleObject> object_;
  Win32::ComPtr<IWebBrowser2> browser_;
  Win32::ComPtr<IConnectionPoint> events_;
  DWORD cookie_ = 0;
  Win32::ComPtr<Site> site_;
};

HRESULT STDMETHODCALLTYPE Site::Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*,
                                       UINT*) {
  // A detached site still reports success, as late events are no error for the browser.
  if (!engine_ || !engine_->Control() || !params) return S_OK;
  TWebBrowser& control = *engine_->Control();
  // No exception may go back into the browser object.
  try {
    // Arguments arrive last first.
    VARIANT* args = params->rgvarg;
    const UINT count = params->cArgs;
    switch (id) {
      case DISPID_DOCUMENTCOMPLETE:
        if (count >= 2) {
          control.DoDocumentComplete(V_VT(&args[1]) == VT_DISPATCH ? V_DISPATCH(&args[1]) : nullptr,
                                     TextOf(args[0]));
        }
        break;
      case DISPID_BEFORENAVIGATE2:
        // The seven parameters are object, URL, flags, frame name, post data, headers and cancel.
        // Reversed, the object is args[6] and cancel args[0]; the post data in args[2] is not
        // passed on.
        if (count >= 7) {
          const bool cancel =
              control.DoBeforeNavigate2(V_VT(&args[6]) == VT_DISPATCH ? V_DISPATCH(&args[6]) : nullptr,
                                        TextOf(args[5]), IntOf(args[4]), TextOf(args[3]), TextOf(args[1]));
          SetCancel(args[0], cancel);
        }
        break;
      case DISPID_NEWWINDOW2:
        if (count >= 2) {
          // The address where the event expects the object for the new window, or null if the
          // argument has another type; DoNewWindow2 must be ready for both.
          void** slot = V_VT(&args[1]) == (VT_BYREF | VT_DISPATCH) ? reinterpret_cast<void**>(V_DISPATCHREF(&args[1]))
                                                                  : nullptr;
          SetCancel(args[0], control.DoNewWindow2(slot));
        }
        break;
      default:
        break;
    }
  } catch (...) {
    // An exception from a handler skips SetCancel, so the browser's cancel variable keeps the
    // value it came with.
    ShowCurrentException();
  }
  return S_OK;
}

// The control as the backend makes it: the engine is attached once the
// control's host window exists.
class Win32Browser : public TWebBrowser {
 public:
  explicit Win32Browser(std::unique_ptr<Win32Engine> engine) : TWebBrowser(std::move(engine)) {}
  bool AttachEngine() { return BrowserEngine().Attach(*this); }
};

}  // namespace

// Returns null if the engine cannot be attached, destroying the control and whatever the engine
// had set up. On success the control is still hidden, and the caller has to show it.
std::unique_ptr<TWebBrowser> TWebBrowser::Create(TForm& parent, const TRect& bounds) {
  auto browser = std::make_unique<Win32Browser>(std::make_unique<Win32Engine>());
  browser->SetVisible(false);
  browser->SetBounds(bounds.left, bounds.top, bounds.Width(), bounds.Height());
  // The parent and bounds come before AttachEngine, because Attach reads the control's window
  // handle, width and height.
  browser->SetParent(&parent);
  if (!browser->AttachEngine()) return nullptr;
  return browser;
}
