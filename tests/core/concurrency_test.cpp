// Calls on different sessions may run at the same time: each call works in
// its own buffers, so no session ever sees another session's value.
#include <string>
#include <thread>
#include <vector>

#include "core/exchange.hpp"
#include "core/typed_settings.hpp"
#include "support/driver_session.hpp"

namespace kelox::test {
namespace {

// Each fake answers with values derived from its index: session 0 expects 1.5, 1 and OFF, session
// 3 expects 4.5, 4 and ON. A number that crossed from another session therefore shows up as a
// mismatch.
TEST(Concurrency, SessionsInParallelKeepTheirOwnValues) {
  constexpr int kSessions = 4;
  constexpr int kRounds = 100;
  std::vector<std::unique_ptr<FakeInstrument>> fakes;
  std::vector<ViSession> sessions(kSessions, VI_NULL);
  for (int i = 0; i < kSessions; ++i) {
    fakes.push_back(std::make_unique<FakeInstrument>());
    const std::string n = std::to_string(i + 1);
    fakes[i]->on("USET?", "USET " + n + ".5\n");
    fakes[i]->on("FILT?", "FILT " + n + "\n");
    fakes[i]->on("OUTPUT?", i % 2 ? "OUTPUT ON\n" : "OUTPUT OFF\n");
    ASSERT_EQ(kelox_init(fakes[i]->resource().c_str(), VI_FALSE, VI_FALSE, &sessions[i]),
              VI_SUCCESS);
  }

  // One slot per thread, so counting needs no lock; the totals are judged only after the join.
  std::vector<int> mismatches(kSessions, 0);
  std::vector<std::thread> threads;
  for (int i = 0; i < kSessions; ++i) {
    // i is copied because the loop goes on changing it while the thread runs. The other captures
    // are references, which stay valid because the threads are joined in this scope.
    threads.emplace_back([&, i] {
      for (int round = 0; round < kRounds; ++round) {
        ViReal64 real = 0.0;
        ViInt32 integer = 0;
        // 7 is neither VI_TRUE nor VI_FALSE, so an output left unwritten counts as a mismatch.
        ViBoolean flag = 7;
        if (kelox::driver::getReal64Setting(sessions[i], "USET?", &real, VI_ERROR_PARAMETER2) !=
                VI_SUCCESS ||
            real != i + 1.5)
          ++mismatches[i];
        if (kelox::driver::getInt32Setting(sessions[i], "FILT?", &integer, VI_ERROR_PARAMETER2) !=
                VI_SUCCESS ||
            integer != i + 1)
          ++mismatches[i];
        if (kelox::driver::getBooleanSetting(sessions[i], "OUTPUT?", &flag, VI_ERROR_PARAMETER2) !=
                VI_SUCCESS ||
            flag != (i % 2 ? VI_TRUE : VI_FALSE))
          ++mismatches[i];
      }
    });
  }
  for (auto& t : threads) t.join();
  for (int i = 0; i < kSessions; ++i) {
    EXPECT_EQ(mismatches[i], 0) << "session " << i;
    EXPECT_EQ(kelox_close(sessions[i]), VI_SUCCESS);
  }
}

}  // namespace
}  // namespace kelox::test
