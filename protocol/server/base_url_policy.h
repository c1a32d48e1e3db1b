#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace updater {

// Which secure base URLs a bootstrap answer may name. The bootstrap travels
// over plain HTTP, so whoever can answer it could point the whole session at
// a host of their choosing; with a list of allowed hosts such an answer can
// only make the login fail.
class BaseUrlPolicy {
 public:
  // Lets every base URL pass.
  BaseUrlPolicy() = default;
  // Each entry is "host" (any port) or "host:port"; an IPv6 address stands in
  // brackets ("[::1]:8443"). Host names are compared without regard to ASCII
  // case or a trailing dot. An empty list lets every base URL pass. Throws
  // std::invalid_argument for an entry that is no host.
  explicit BaseUrlPolicy(const std::vector<std::string>& allowed_hosts);
  // The same from one text whose entries are separated by commas or blanks,
  // as the build compiles the list in.
  static BaseUrlPolicy from_list(std::string_view allowed_hosts);

  // Why `base_url` may not be used, in words; nullopt when it may. With a
  // list, a base URL passes only when it is an https URL whose authority is
  // exactly an allowed host (and port): no user name, and no query or
  // fragment, since those are the parts through which one text can name one
  // host to one reader and another host to another.
  std::optional<std::string> refusal(std::u16string_view base_url) const;

  bool pins_hosts() const { return !allowed_.empty(); }

 private:
  struct AllowedHost {
    std::string name;  // normalised: lower case, no trailing dot
    std::string port;  // empty for any port
  };
  std::vector<AllowedHost> allowed_;
};

}  // namespace updater
