// How the site builder fails.
#pragma once

#include <stdexcept>
#include <string>

namespace site {

// Exit codes of launcher-site.
enum class Status {
  Ok = 0,
  IoFailure = 1,  // the site folder could not be written, or the system failed
  BadInput = 2,   // the game folder, a file in it or an option cannot be published
};

// Raised inside the builder; BuildSite turns it into its report.
class SiteError : public std::runtime_error {
 public:
  SiteError(Status status, const std::string& message) : std::runtime_error(message), status_(status) {}
  [[nodiscard]] Status status() const { return status_; }

 private:
  Status status_;
};

}  // namespace site
