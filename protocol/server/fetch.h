#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "protocol/files/scratch_file.h"
#include "protocol/http/http_client.h"
#include "protocol/server/protocol_names.h"

namespace updater {

// Runs one server query: a HEAD that probes the URL, a GET into a scratch
// file in the current directory, and the read-back of that file as one text.
// Returns the joined answer, or "False" for the failures that it catches;
// every other failure escapes as an exception. Either way a failed query
// leaves one diagnostic line on standard error (query_diagnostics.h).
class FetchProcedure {
 public:
  // Runs on the joined answer before the scratch file is deleted.
  using AnswerStep = std::function<void(const std::u16string& answer)>;

  explicit FetchProcedure(HttpClient& client);

  std::u16string fetch(std::u16string url, std::string_view scratch_file,
                       const AnswerStep& answer_step = {});

  const std::u16string& request_url() const { return request_url_; }

 private:
  std::u16string run(std::u16string url, std::string_view scratch_file,
                     const AnswerStep& answer_step);
  bool probe();
  // Makes the scratch file in the current folder, or in the user's private
  // folder when the current folder refuses it, and GETs into it.
  void download(std::string_view scratch_file);
  // Runs one call of the client and keeps what it received, also when the
  // call raises.
  template <typename Call>
  void exchange(Call call);

  HttpClient& client_;
  std::u16string request_url_;
  // What the client received, kept across calls and fetches as the probe's
  // retry reads it: the status and Location are those of the last status
  // line any call received (-1 until one arrived), the URL that of the last
  // request sent.
  HttpReply last_;
  // Where the current fetch made its scratch file.
  std::filesystem::path scratch_path_;
  // Why the current fetch is ending in "False", for its diagnostic line.
  std::string failure_cause_;
};

}  // namespace updater
