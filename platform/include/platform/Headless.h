// Controls of the headless backend for tests: what a screen would show is
// recorded here instead.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/Dialogs.h"
#include "platform/Shell.h"
#include "platform/String.h"
#include "platform/Taskbar.h"

class TForm;
class TWebBrowser;

namespace Headless {

struct MessageBoxRecord {
  String text;
  String caption;
  MsgIcon icon;
};

// Every box shown so far, oldest first; Take also forgets them.
std::vector<MessageBoxRecord> TakeMessageBoxes();

// 1252 (the default) or 1251.
void SetAnsiCodePage(int codePage);

// Paths of the running "executable"; defaults to the test binary itself.
void SetApplicationExeName(const String& path);

void RegisterRcData(int id, std::string bytes);

// Programs StartHidden was asked to start, oldest first; Take forgets them.
std::vector<String> TakeStartedPrograms();

// The folder DesktopFolder gives (an empty one: the shell has none).
void SetDesktopFolder(const String& folder);

// Named RT_RCDATA resources (FindNamedRcData); names match without regard
// to ASCII case.
void RegisterNamedRcData(const String& name, std::string bytes);
// String-table entries (LoadStringResource); ClearStrings forgets them all.
void RegisterString(int id, const String& text);
void ClearStrings();

// Font files InstallPrivateFont accepted, oldest first; Take forgets them.
std::vector<std::string> TakeInstalledFonts();

struct ShellOpenRecord {
  String target;
  const TForm* parent;
  TShowCommand show;
};
std::vector<ShellOpenRecord> TakeShellOpens();

struct ProgramStartRecord {
  String path;
  TShowCommand show;
};
std::vector<ProgramStartRecord> TakeProgramStarts();

struct FileCopyRecord {
  String from;
  String to;
  bool copied;  // what CopyFileReplacing returned
};
std::vector<FileCopyRecord> TakeCopiedFiles();

// Whether CreateTaskbarProgressFor gives a taskbar (true by default).
void SetTaskbarAvailable(bool available);
// What the taskbar objects it gave were told, oldest first, from any
// thread; Take forgets them.
struct TaskbarCall {
  bool isState;  // SetProgressState (state) or SetProgressValue (the values)
  TaskbarState state;
  uint64_t completed;
  uint64_t total;
};
std::vector<TaskbarCall> TakeTaskbarCalls();

// Whether TWebBrowser::Create gives a browser (true by default), as a
// system with or without an HTML engine.
void SetBrowserAvailable(bool available);

struct BrowserNavigation {
  String url;
  int32_t flags;
};
// Every Navigate call of the browser, oldest first.
std::vector<BrowserNavigation> BrowserNavigations(const TWebBrowser& browser);
// Raise the browser's events as the browser object would, on the calling
// (window) thread. DocumentComplete first makes readyState the browser's
// ready state and url its address. The other two return the cancel flag as
// the handler left it.
void BrowserDocumentComplete(TWebBrowser& browser, const String& url, int32_t readyState);
bool BrowserBeforeNavigate2(TWebBrowser& browser, const String& url);
bool BrowserNewWindow2(TWebBrowser& browser);

// The form that shows a pixel at screen (x, y), topmost first: among the
// forms that are Showing, the most recently shown or placed one is on top,
// and an owned form always lies above its owner. A form does not take the
// point where its window region leaves it out, where its layered image has
// alpha 0, or where its composition shows its transparent colour while
// colour keying is on. Null when no form takes it.
TForm* FormAt(int x, int y);

// The user presses the left button at screen (x, y) and drags by (dx, dy):
// the form there is asked its hit test; when it answers htCaption the
// window system moves it (HandleMoved) and that form is returned. Null when
// no form is there or it answered anything else (nothing moves).
TForm* DragWindow(int x, int y, int dx, int dy);

}  // namespace Headless
