#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <array>
#include <memory>
#include <string>
#include <vector>

#include "app/single_instance_lock.h"
#include "protocol/files/unique_handle.h"

namespace updater {
namespace {

// This test program doubles as the second copy of the updater: started with
// kChildGuardVariable set, it takes the guard of that name before main()
// runs, reports the result in its exit status and never releases what it
// took. With kChildReadyVariable and kChildHoldVariable set as well, it
// signals the first event once it has tried, and waits for the second before
// it ends.
constexpr wchar_t kChildGuardVariable[] = L"UPDATER_TEST_GUARD_NAME";
constexpr wchar_t kChildReadyVariable[] = L"UPDATER_TEST_GUARD_READY";
constexpr wchar_t kChildHoldVariable[] = L"UPDATER_TEST_GUARD_HOLD";
constexpr DWORD kChildRan = 10;
constexpr DWORD kChildRefused = 11;

std::wstring environment_value(const wchar_t* name) {
  wchar_t value[512];
  const DWORD length = ::GetEnvironmentVariableW(name, value, 512);
  return length > 0 && length < 512 ? std::wstring(value, length) : std::wstring();
}

[[maybe_unused]] const bool kIsChild = [] {
  const std::wstring guard_name = environment_value(kChildGuardVariable);
  if (guard_name.empty()) return false;
  // Leaked on purpose: the program keeps its guard until the process ends.
  auto* guard = new SingleInstanceLock(std::u16string(guard_name.begin(), guard_name.end()));
  const DWORD status = guard->acquire() ? kChildRan : kChildRefused;
  const std::wstring ready = environment_value(kChildReadyVariable);
  const std::wstring hold = environment_value(kChildHoldVariable);
  if (!ready.empty() && !hold.empty()) {
    const HANDLE ready_event = ::OpenEventW(EVENT_MODIFY_STATE, FALSE, ready.c_str());
    const HANDLE hold_event = ::OpenEventW(SYNCHRONIZE, FALSE, hold.c_str());
    ::SetEvent(ready_event);
    ::WaitForSingleObject(hold_event, 30000);
  }
  ::ExitProcess(status);
}();

// A name no other test and no other run uses.
std::wstring unique_name(const wchar_t* what) {
  static int counter = 0;
  return L"brindlow-test-" + std::wstring(what) + L"-" + std::to_wstring(::GetCurrentProcessId()) +
         L"-" + std::to_wstring(++counter);
}

std::u16string u16(const std::wstring& text) { return std::u16string(text.begin(), text.end()); }

// A copy of this program, started as a second copy of the updater.
class ChildCopy {
 public:
  ChildCopy(const std::wstring& guard_name, const std::wstring& ready = L"",
            const std::wstring& hold = L"") {
    wchar_t program[MAX_PATH];
    ::GetModuleFileNameW(nullptr, program, MAX_PATH);
    ::SetEnvironmentVariableW(kChildGuardVariable, guard_name.c_str());
    ::SetEnvironmentVariableW(kChildReadyVariable, ready.empty() ? nullptr : ready.c_str());
    ::SetEnvironmentVariableW(kChildHoldVariable, hold.empty() ? nullptr : hold.c_str());
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    std::wstring command_line = L"\"" + std::wstring(program) + L"\"";
    PROCESS_INFORMATION info{};
    started_ = ::CreateProcessW(program, command_line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                nullptr, &startup, &info) != 0;
    if (started_) {
      process_.reset(info.hProcess);
      thread_.reset(info.hThread);
    }
    ::SetEnvironmentVariableW(kChildGuardVariable, nullptr);
    ::SetEnvironmentVariableW(kChildReadyVariable, nullptr);
    ::SetEnvironmentVariableW(kChildHoldVariable, nullptr);
  }
  ~ChildCopy() {
    if (!started_) return;
    if (::WaitForSingleObject(process_.get(), 0) == WAIT_TIMEOUT) {
      ::TerminateProcess(process_.get(), 1);
    }
  }
  ChildCopy(const ChildCopy&) = delete;
  ChildCopy& operator=(const ChildCopy&) = delete;

  bool started() const { return started_; }
  // The exit status, once the copy has ended; 0 when it did not end in time.
  DWORD exit_status() {
    if (::WaitForSingleObject(process_.get(), 30000) != WAIT_OBJECT_0) return 0;
    DWORD status = 0;
    ::GetExitCodeProcess(process_.get(), &status);
    return status;
  }
  void kill() {
    ::TerminateProcess(process_.get(), 1);
    ::WaitForSingleObject(process_.get(), 30000);
  }

 private:
  bool started_ = false;
  UniqueHandle process_;
  UniqueHandle thread_;
};

// A manual-reset event under a fresh name.
class NamedEvent {
 public:
  NamedEvent()
      : name_(unique_name(L"event")),
        handle_(::CreateEventW(nullptr, TRUE, FALSE, name_.c_str())) {}
  const std::wstring& name() const { return name_; }
  bool wait() const { return ::WaitForSingleObject(handle_.get(), 30000) == WAIT_OBJECT_0; }
  void set() const { ::SetEvent(handle_.get()); }

 private:
  std::wstring name_;
  UniqueHandle handle_;
};

TEST(InstanceGuardWin32, ASecondCopyIsRefusedWhileTheFirstRuns) {
  const std::wstring name = unique_name(L"guard");
  SingleInstanceLock first(u16(name));
  ASSERT_TRUE(first.acquire());
  ChildCopy second(name);
  ASSERT_TRUE(second.started());
  EXPECT_EQ(second.exit_status(), kChildRefused);
}

TEST(InstanceGuardWin32, TheGuardIsNeverReleasedNorClosedByTheProgram) {
  const std::wstring name = unique_name(L"guard");
  {
    SingleInstanceLock first(u16(name));
    ASSERT_TRUE(first.acquire());
  }
  // The object is gone, the mutex is still owned: the handle stays open and
  // owned until the process ends.
  ChildCopy second(name);
  ASSERT_TRUE(second.started());
  EXPECT_EQ(second.exit_status(), kChildRefused);
  const UniqueHandle mutex(::OpenMutexW(SYNCHRONIZE, FALSE, name.c_str()));
  EXPECT_TRUE(mutex.valid()) << "the mutex no longer exists";
}

// A copy that ended without releasing the guard, by ending or by being
// killed, leaves the next copy free to run, whether the mutex went with its
// last handle or lives on (another process holds a handle) as abandoned.
TEST(InstanceGuardWin32, ACopyThatEndedLeavesTheNextOneFree) {
  for (const bool killed : {false, true}) {
    for (const bool handle_kept_elsewhere : {false, true}) {
      SCOPED_TRACE(std::string(killed ? "killed" : "ended") +
                   (handle_kept_elsewhere ? ", mutex kept alive" : ", mutex destroyed"));
      const std::wstring name = unique_name(L"guard");
      NamedEvent ready;
      NamedEvent hold;
      ChildCopy first(name, ready.name(), hold.name());
      ASSERT_TRUE(first.started());
      ASSERT_TRUE(ready.wait());
      UniqueHandle kept;
      if (handle_kept_elsewhere) {
        kept.reset(::OpenMutexW(SYNCHRONIZE, FALSE, name.c_str()));
        ASSERT_TRUE(kept.valid());
      }
      if (killed) {
        first.kill();
      } else {
        hold.set();
        EXPECT_EQ(first.exit_status(), kChildRan);
      }
      if (kept.valid()) {
        // What a waiter now gets is an abandoned mutex: the case to check.
        SingleInstanceLock next(u16(name));
        EXPECT_TRUE(next.acquire());
        kept.reset();
      } else {
        SingleInstanceLock next(u16(name));
        EXPECT_TRUE(next.acquire());
      }
    }
  }
}

TEST(InstanceGuardWin32, OfTwoCopiesStartedTogetherExactlyOneRuns) {
  const std::wstring name = unique_name(L"guard");
  NamedEvent hold;
  std::array<NamedEvent, 2> ready;
  std::vector<std::unique_ptr<ChildCopy>> copies;
  for (const NamedEvent& event : ready) {
    copies.push_back(std::make_unique<ChildCopy>(name, event.name(), hold.name()));
    ASSERT_TRUE(copies.back()->started());
  }
  for (const NamedEvent& event : ready) ASSERT_TRUE(event.wait());
  hold.set();
  std::vector<DWORD> statuses;
  for (auto& copy : copies) statuses.push_back(copy->exit_status());
  std::sort(statuses.begin(), statuses.end());
  EXPECT_EQ(statuses, (std::vector<DWORD>{kChildRan, kChildRefused}));
}

TEST(InstanceGuardWin32, AnotherKindOfObjectUnderTheNameLetsTheProgramRun) {
  // The mutex cannot be created, the wait fails, and the copy runs as if it
  // were the only one.
  const std::wstring name = unique_name(L"guard");
  const UniqueHandle event(::CreateEventW(nullptr, TRUE, FALSE, name.c_str()));
  ASSERT_TRUE(event.valid());
  SingleInstanceLock guard(u16(name));
  EXPECT_TRUE(guard.acquire());
  ChildCopy second(name);
  ASSERT_TRUE(second.started());
  EXPECT_EQ(second.exit_status(), kChildRan);
}

TEST(InstanceGuardWin32, TheDefaultNameIsTheUpdatersMutex) {
  // The real name, taken by a copy of this program: the mutex then exists
  // under exactly that name in this session.
  NamedEvent ready;
  NamedEvent hold;
  ChildCopy copy(L"Velmora_2001_Update", ready.name(), hold.name());
  ASSERT_TRUE(copy.started());
  ASSERT_TRUE(ready.wait());
  SingleInstanceLock guard;
  EXPECT_FALSE(guard.acquire());
  hold.set();
  EXPECT_EQ(copy.exit_status(), kChildRan);
}

}  // namespace
}  // namespace updater
