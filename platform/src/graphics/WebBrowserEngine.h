// What each backend provides for the web browser control.
#pragma once

#include "platform/WebBrowser.h"

class TWebBrowser::Engine {
 public:
  virtual ~Engine() = default;
  // The control exists (and, on Windows, its host window): make the browser
  // object live in it. False when that cannot be done.
  virtual bool Attach(TWebBrowser& control) = 0;
  virtual void Navigate(const String& url, int32_t flags) = 0;
  virtual int32_t ReadyState() const = 0;
  virtual String LocationURL() const = 0;
  // The control's bounds or visibility changed.
  virtual void Placed() = 0;
};
