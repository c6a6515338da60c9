// How the update job performs a transfer with libcurl.
#pragma once

#include <curl/curl.h>

#include "Units/DownloaderThread.h"

// The user agent every request of the job carries; the update site may
// tell the launcher's requests apart by it.
constexpr const char* kUserAgent = "davodozedururoz";

// Performs the transfer set up on transferHandle. A failure raised inside one
// of the job's callbacks is rethrown here, after libcurl has returned.
CURLcode PerformTransfer(CURL* handle, TDownloaderThread& job);

// libcurl's percent-encoding of a byte string: every byte but ASCII letters,
// digits and "-._~" becomes "%XX".
std::string UrlEscape(const std::string& bytes);

// printf of one number, widened: the decimal point is always ".".
String FormatNumber(const char* format, double value);

// Runs a callback body; an exception is kept in the job for PerformTransfer
// and the callback answers 0, which makes libcurl abort the transfer.
template <class F>
size_t GuardedCallback(TDownloaderThread& job, F&& body) {
  try {
    return body();
  } catch (...) {
    job.callbackError = std::current_exception();
    return 0;
  }
}
