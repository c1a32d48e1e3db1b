#include "protocol/server/fetch.h"

#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "protocol/files/file_present.h"
#include "protocol/http/http_error.h"
#include "protocol/http/request_target.h"
#include "protocol/http/url.h"
#include "protocol/http/wait_hook.h"
#include "protocol/server/query_diagnostics.h"
#include "protocol/server/session_values.h"
#include "protocol/text/answer_text.h"
#include "protocol/text/utf8.h"

namespace updater {
namespace {

// The directory of `url`, as a browser resolves "." against it.
std::u16string directory_of(std::u16string_view url) {
  const std::string mended = mend_request_target(to_utf8(url));
  try {
    return from_utf8(resolve_url(mended, ".").text);
  } catch (const UrlError& error) {
    throw HttpError(
        "cannot make the URL to retry from \".\" and \"" + mended + "\": " + error.what(),
        HttpFailure::kBadUrl, std::string("malformed URL: ") + error.what());
  }
}

// What the retry after a probe's 302 asks for. A 302 still stands after a
// failed probe in three ways: the URL last asked answered 302 without a
// Location, and then the retry asks for that URL's directory on the same
// host; the client refused to follow the Location (another scheme, or a
// malformed URL), and then the retry asks for the Location itself, which fails
// at once in the same way without any request; or a 302 was followed and its
// target could not be reached, and then the retry asks once more for that
// target, exactly as the client put it on the wire (the raw Location may hold
// bytes that no text can carry).
std::u16string retry_url(std::u16string_view last_url, const std::u16string& location,
                         bool location_refused) {
  if (location.empty()) {
    return directory_of(last_url);
  }
  if (location_refused) {
    return location;
  }
  return std::u16string(last_url);
}

std::filesystem::path scratch_path(std::string_view name) {
  return std::filesystem::path(std::u8string(name.begin(), name.end()));
}

// Each query has its own scratch file, so the name tells the query.
std::string_view query_name(std::string_view scratch_file) {
  if (scratch_file == kBaseUrlScratch) return "base URL query";
  if (scratch_file == kSessionIdScratch) return "session id query";
  if (scratch_file == kGameListScratch) return "game list query";
  if (scratch_file == kFileGroupsScratch) return "file groups query";
  return "query";
}

}  // namespace

FetchProcedure::FetchProcedure(HttpClient& client) : client_(client) { last_.status = -1; }

template <typename Call>
void FetchProcedure::exchange(Call call) {
  const auto keep = [this](const HttpReply& reply) {
    if (reply.status) {
      last_.status = reply.status;
      last_.location = reply.location;
      last_.location_refused = reply.location_refused;
    }
    if (!reply.final_url.empty()) last_.final_url = reply.final_url;
  };
  try {
    keep(call());
  } catch (const HttpError& error) {
    keep(error.reply());
    throw;
  }
}

std::u16string FetchProcedure::fetch(std::u16string url, std::string_view scratch_file,
                                     const AnswerStep& answer_step) {
  failure_cause_.clear();
  const std::string_view query = query_name(scratch_file);
  try {
    std::u16string result = run(std::move(url), scratch_file, answer_step);
    if (result == kFailureAnswer) {
      report_query_failure(
          query, to_utf8(request_url_),
          failure_cause_.empty() ? "the server answered \"False\"" : failure_cause_);
    }
    return result;
  } catch (const RequestAbandoned&) {
    // The player closed the window: the server did nothing wrong.
    throw;
  } catch (const AnswerDecodeError& error) {
    report_query_failure(query, to_utf8(request_url_), failure_cause(std::current_exception()));
    // The box shows this message alone: it names the URL and the file that
    // is left behind with the answer in it.
    throw AnswerDecodeError(redact_secrets(to_utf8(request_url_)) + ": " + error.what() +
                            " (the answer is kept in " + describe_path(scratch_path_) + ")");
  } catch (...) {
    report_query_failure(query, to_utf8(request_url_), failure_cause(std::current_exception()));
    throw;
  }
}

std::u16string FetchProcedure::run(std::u16string url, std::string_view scratch_file,
                                   const AnswerStep& answer_step) {
  std::u16string result(kFailureAnswer);
  request_url_ = std::move(url);
  client_.set_follow_redirects(true);

  if (probe()) {
    download(scratch_file);
    const std::filesystem::path& scratch = scratch_path_;

    if (file_present(scratch.u16string())) {
      // The file's bytes go as soon as they are decoded: a large answer is
      // held at most as bytes plus text.
      std::optional<std::u16string> answer = read_answer_text(read_file_bytes(scratch));
      if (answer) {
        result = std::move(*answer);
        if (answer_step) {
          answer_step(result);
        }
      } else {
        failure_cause_ = "the answer is empty";
      }
      // A scratch file that cannot be deleted is left for the next fetch of
      // that name to truncate; the answer is already read.
      std::error_code ignored;
      std::filesystem::remove(scratch, ignored);
    }
  }

  client_.disconnect();
  return result;
}

bool FetchProcedure::probe() {
  try {
    exchange([&] { return client_.head(request_url_); });
    return true;
  } catch (const RequestAbandoned&) {
    // Not the probe's failure: nothing more is asked, not even the retry.
    throw;
  } catch (...) {
    // Any failure of the probe is the query's "False"; nothing is shown, and
    // its cause goes into the diagnostic line.
    failure_cause_ = failure_cause(std::current_exception());
  }
  if (last_.status != 302) {
    return false;
  }
  const std::u16string& last_url = last_.final_url.empty() ? request_url_ : last_.final_url;
  const std::u16string retry = retry_url(last_url, last_.location, last_.location_refused);
  exchange([&] { return client_.head(retry); });  // escapes
  return true;
}

void FetchProcedure::download(std::string_view scratch_file) {
  scratch_path_ = scratch_path(scratch_file);
  // Closed whether or not the GET raises, before the answer is read back.
  std::unique_ptr<ScratchFile> scratch = create_scratch_file(scratch_path_);
  scratch_path_ = scratch->path();
  try {
    exchange([&] { return client_.get(request_url_, *scratch); });
  } catch (const RequestAbandoned&) {
    // The program is closing: the half-written answer is of no use to anyone.
    scratch.reset();
    std::error_code ignored;
    std::filesystem::remove(scratch_path_, ignored);
    throw;
  }
  // After a GET that succeeded, an error on closing is a failed write: the
  // answer on disk may be incomplete, so it escapes like the GET's own errors.
  scratch->close();
}

}  // namespace updater
