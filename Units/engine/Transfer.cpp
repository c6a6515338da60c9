/*
 * Sets up and runs libcurl transfers for the update job, and turns what arrives into progress for
 * the window. SetUpTransfer puts the job itself behind the write callback, so a callback reaches
 * the body, the pending progress and the stored exception through one pointer. PerformTransfer
 * must follow that set-up; while it blocks, ContentLengthReader supplies the maximum and
 * ManifestReceiver stores the bytes and publishes amount and speed. Exceptions are parked in the
 * job by GuardedCallback, since they must not unwind through libcurl's C code.
 */
#include "Transfer.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <utility>

#include "platform/Resources.h"
#include "platform/SysUtils.h"

namespace {

// The whole manifest is held in memory; a body past this is no manifest.
constexpr int64_t kManifestLimit = int64_t{256} << 20;

// Trust: the system's root store plus, when the executable carries one, the
// CA bundle packed into it. Verification itself is never switched off.
void SetTrustedCertificates(CURL* handle) {
#ifdef _WIN32
  curl_easy_setopt(handle, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NATIVE_CA));
#endif
  const std::string_view bundle = FindRcData(kCaBundleResourceId);
  if (!bundle.empty()) {
    // libcurl copies the blob descriptor but, with NOCOPY, not the bytes: the bundle has to stay
    // in memory until the handle is done with it.
    curl_blob blob{const_cast<char*>(bundle.data()), bundle.size(), CURL_BLOB_NOCOPY};
    curl_easy_setopt(handle, CURLOPT_CAINFO_BLOB, &blob);
  }
}

}  // namespace

String FormatNumber(const char* format, double value) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, format, value);
  return AsciiToString(buffer);
}

std::string UrlEscape(const std::string& bytes) {
  // For an empty string the length 0 makes libcurl use strlen, which finds the terminator at once
  // and gives an empty result.
  char* escaped = curl_easy_escape(nullptr, bytes.data(), static_cast<int>(bytes.size()));
  if (!escaped) throw std::bad_alloc();
  std::string result(escaped);
  curl_free(escaped);
  return result;
}

std::string SiteFileAddress(const TDownloaderThread& job, const std::string& path) {
  std::string address = StringToAnsi(job.settings.baseAddress);
  const std::string escaped = UrlEscape(path);
  address.reserve(address.size() + escaped.size());
  for (size_t at = 0; at < escaped.size(); ++at) {
    // A literal "%" in the path is already "%25" here, so "%2F" can only stem from a slash: "a
    // b/c" is escaped to "a%20b%2Fc" and leaves as "a%20b/c".
    if (escaped.compare(at, 3, "%2F") == 0) {
      address += '/';
      at += 2;
    } else {
      address += escaped[at];
    }
  }
  return address;
}

// Only the body callback is installed; a caller wanting the Content-Length has to set the header
// callback itself. The job must outlive the transfer, as libcurl keeps just its address.
void SetUpTransfer(CURL* handle, TDownloaderThread& job, size_t (*write)(char*, size_t, size_t, void*)) {
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &job);
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, write);
  curl_easy_setopt(handle, CURLOPT_URL, job.transfer.url.c_str());
  curl_easy_setopt(handle, CURLOPT_USERAGENT, kUserAgent);
  SetTrustedCertificates(handle);
  // A server that never answers, or stops sending, must not hold the job
  // (and the window's buttons) for ever: the transfer fails instead.
  curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, job.settings.connectTimeout);
  // Less than one byte a second throughout stallTimeout seconds counts as stalled; a slow but
  // moving download goes on.
  curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, job.settings.stallTimeout);
}

CURLcode PerformTransfer(CURL* handle, TDownloaderThread& job) {
  job.transfer.callbackError = nullptr;
  const CURLcode result = curl_easy_perform(handle);
  // The exchange empties the slot before throwing, and libcurl's own result is dropped in favour
  // of the exception.
  if (job.transfer.callbackError) std::rethrow_exception(std::exchange(job.transfer.callbackError, nullptr));
  return result;
}

bool ReadContentLength(std::string_view line, int64_t& length) {
  // Header names are case-insensitive, and always lower case over HTTP/2.
  constexpr std::string_view kName = "content-length:";
  if (line.size() < kName.size()) return false;
  for (size_t k = 0; k < kName.size(); ++k) {
    const char c = line[k];
    if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c) != kName[k]) return false;
  }
  size_t i = kName.size();
  while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
  bool negative = false;
  if (i < line.size() && (line[i] == '+' || line[i] == '-')) negative = line[i++] == '-';
  uint64_t value = 0;
  size_t digits = 0;
  // Stops at the first non-digit, so the CR LF ending a header line does no harm.
  for (; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i, ++digits) {
    value = value * 10 + static_cast<uint64_t>(line[i] - '0');
    if (value > (uint64_t{1} << 63)) return false;
  }
  // 2^63 fits an int64_t only as a negative number.
  if (digits == 0 || (!negative && value == (uint64_t{1} << 63))) return false;
  // Negating while unsigned avoids signed overflow for the lowest value. length is written only on
  // success.
  length = negative ? static_cast<int64_t>(uint64_t{0} - value) : static_cast<int64_t>(value);
  return true;
}

size_t ContentLengthReader(char* data, size_t size, size_t count, void* context) {
  auto& job = *static_cast<TDownloaderThread*>(context);
  return GuardedCallback(job, [&] {
    int64_t length;
    if (ReadContentLength(std::string_view(data, size * count), length)) {
      job.pending.SetFilePosition(0).SetFileMax(length).SetTotalPosition(0).SetTotalMax(length);
      job.PublishProgress();
    }
    // Other header lines are accepted too: any other count would abort the transfer.
    return size * count;
  });
}

size_t ManifestReceiver(char* data, size_t size, size_t count, void* context) {
  auto& job = *static_cast<TDownloaderThread*>(context);
  return GuardedCallback(job, [&]() -> size_t {
    // Checked before writing, so the body never passes the limit even when no length was
    // announced. Returning 0 for a non-empty chunk makes libcurl fail with a write error, without
    // an exception.
    if (job.transfer.body->Size() + static_cast<int64_t>(size * count) > kManifestLimit) return 0;
    job.transfer.body->Write(data, size * count);
    const int64_t received = job.transfer.body->Size();
    job.pending.SetFilePosition(received)
        .SetTotalPosition(received)
        .SetDownloadText(FormatAmount(received, job.pending.totalMax.value));
    // The speed is the average since sampleTime, which is not moved here: 3,000,000 bytes after 2
    // seconds show as "1.5 MB/s".
    job.progress.counterNow = PerformanceCounter();
    const double seconds =
        static_cast<double>(job.progress.counterNow - job.progress.sampleTime) / static_cast<double>(job.progress.counterFrequency);
    // A first chunk within the counter's resolution has no speed yet.
    if (seconds > 0) job.pending.SetSpeedText(FormatSpeed(static_cast<double>(received) / seconds));
    job.PublishProgress();
    return size * count;
  });
}

String FormatSpeed(double speed) {
  // The unit is chosen before rounding: 45,600 gives "46 KB/s", 2,340,000 gives "2.3 MB/s".
  if (speed < 1000) return FormatNumber("%.0f B/s", speed);
  if (speed < 1000000) return FormatNumber("%.0f KB/s", speed * 0.001);
  return FormatNumber("%.1f MB/s", speed * 0.000001);
}

String FormatAmount(int64_t received, int64_t total) {
  char buffer[96];
  std::snprintf(buffer, sizeof buffer, "%.1lf MB de %.1f MB", static_cast<double>(received) * 0.000001,
                static_cast<double>(total) * 0.000001);
  return AsciiToString(buffer);
}
