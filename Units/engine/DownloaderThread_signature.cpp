// The manifest's signature: fetched beside files.xml when the launcher
// carries a key, and checked on the very bytes the parser then reads.
#include <curl/curl.h>

#include "DownloaderThread.h"
#include "ManifestSignature.h"
#include "Transfer.h"
#include "platform/SysUtils.h"

size_t SignatureReceiver(char* data, size_t size, size_t count, void* context) {
  auto& job = *static_cast<TDownloaderThread*>(context);
  return GuardedCallback(job, [&]() -> size_t {
    if (job.transfer.signatureText.size() + size * count > kSignatureFileLimit) return 0;
    job.transfer.signatureText.append(data, size * count);
    return size * count;
  });
}

bool TDownloaderThread::ManifestSignatureHolds() {
  transfer.url = StringToAnsi(settings.baseAddress) + std::string(kSignatureFileName);
  transfer.signatureText.clear();
  SetUpTransfer(transferHandle, *this, SignatureReceiver);
  const CURLcode result = PerformTransfer(transferHandle, *this);
  long status = 0;
  curl_easy_getinfo(transferHandle, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_reset(transferHandle);
  // A site without its signature (404), or a mirror answering with a page of
  // its own, is as unusable as one that does not answer.
  if (result != CURLE_OK || status < 200 || status >= 300) return false;
  const std::string_view manifest(reinterpret_cast<const char*>(transfer.body->Memory()),
                                  static_cast<size_t>(transfer.body->Size()));
  return CheckManifestSignature(*settings.manifestKey, transfer.signatureText, manifest, UtcSecondsNow()) ==
         SignatureVerdict::Valid;
}
