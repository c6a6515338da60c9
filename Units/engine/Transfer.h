// How the update job performs a transfer with libcurl.
#pragma once

#include <curl/curl.h>

#include "DownloaderThread.h"

// The user agent every request of the job carries; the update site may
// tell the launcher's requests apart by it.
constexpr const char* kUserAgent = "davodozedururoz";

// The job's one libcurl handle (one job runs at a time).
extern CURL* transferHandle;

// The standard set-up of a transfer on a new or reset handle.
void SetUpTransfer(CURL* handle, TDownloaderThread& job, size_t (*write)(char*, size_t, size_t, void*));

// libcurl callbacks of the manifest transfer; data is the job.
size_t ContentLengthReader(char* data, size_t size, size_t count, void* job);
size_t ManifestReceiver(char* data, size_t size, size_t count, void* job);
// Collects files.xml.sig into the transfer's signatureText; an answer longer
// than a signature file can be ends the transfer.
size_t SignatureReceiver(char* data, size_t size, size_t count, void* job);

// Reads the Content-Length of a header line; false when the line has none.
[[nodiscard]] bool ReadContentLength(std::string_view line, int64_t& length);

// "999 B/s", "1 KB/s", "1.0 MB/s": decimal units, "." as separator.
String FormatSpeed(double bytesPerSecond);

// The manifest download text, "1.5 MB de 2.5 MB".
String FormatAmount(int64_t received, int64_t total);

// Performs a transfer whose answer the job's writer takes: libcurl's result,
// except that an answer that was no bzip2 data has failed.
CURLcode PerformEntryTransfer(CURL* handle, TDownloaderThread& job);

// Performs the transfer set up on transferHandle. A failure raised inside one
// of the job's callbacks is rethrown here, after libcurl has returned.
CURLcode PerformTransfer(CURL* handle, TDownloaderThread& job);

// libcurl's percent-encoding of a byte string: every byte but ASCII letters,
// digits and "-._~" becomes "%XX".
std::string UrlEscape(const std::string& bytes);

// The address of a file of the update site: path, in UTF-8 with '/' between
// folders, percent-encoded with the slashes left readable, after the base
// address.
std::string SiteFileAddress(const TDownloaderThread& job, const std::string& path);

// printf of one number, widened: the decimal point is always ".".
String FormatNumber(const char* format, double value);

// Runs a callback body; an exception is kept in the job for PerformTransfer
// and the callback answers 0, which makes libcurl abort the transfer.
template <class F>
size_t GuardedCallback(TDownloaderThread& job, F&& body) {
  try {
    return body();
  } catch (...) {
    job.transfer.callbackError = std::current_exception();
    return 0;
  }
}
