/*
 * Sets or removes one environment variable for a scope. The constructor saves any existing value
 * before changing it, and the destructor puts that value back, or removes the variable if there
 * was none.
 */
#include "tests/support/scoped_env.h"

#include <cstdlib>

namespace updater::testing {

namespace {

void set_variable(const char* name, const char* value) {
#ifdef _WIN32
  ::_putenv_s(name, value);
#else
  ::setenv(name, value, 1);
#endif
}

void unset_variable(const char* name) {
#ifdef _WIN32
  ::_putenv_s(name, "");  // an empty value removes the variable there
#else
  ::unsetenv(name);
#endif
}

}  // namespace

ScopedEnv::ScopedEnv(const char* name, const char* value) : name_(name) {
  // The value is copied at once, because the pointer from getenv may not survive the change made
  // just below.
  if (const char* old = std::getenv(name)) previous_ = old;
  if (value != nullptr) {
    set_variable(name, value);
  } else {
    unset_variable(name);
  }
}

ScopedEnv::~ScopedEnv() {
  if (previous_) {
    set_variable(name_.c_str(), previous_->c_str());
  } else {
    unset_variable(name_.c_str());
  }
}

}  // namespace updater::testing
