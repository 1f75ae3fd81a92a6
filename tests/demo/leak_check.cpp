// In a sanitizer build, checks for leaks once all tests of the program have
// run, while the GL driver is still loaded: at exit the driver is unloaded
// first, its allocations can no longer be told by their library, and the
// suppressions (lsan.supp) would miss them. CTest turns the check at exit off
// for these programs (leak_check_at_exit=0).
#include <gtest/gtest.h>

#if defined(__SANITIZE_ADDRESS__)
#define FOG_DEMO_LEAK_CHECK 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define FOG_DEMO_LEAK_CHECK 1
#endif
#endif

#ifdef FOG_DEMO_LEAK_CHECK
#include <sanitizer/lsan_interface.h>

namespace {

class LeakCheck : public ::testing::Environment {
 public:
  void TearDown() override {
    EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0) << "memory leaked; the report is above";
  }
};

[[maybe_unused]] ::testing::Environment* const leak_check = ::testing::AddGlobalTestEnvironment(new LeakCheck);

}  // namespace
#endif
