// Every system call of a whole life cycle fails once.

#include "ProviderFixture.h"

#ifdef TORVIK_SANITIZER_HEAP
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace {

// The sweep is dealt out over this many tests, which run side by side.
constexpr size_t kHands = 8;
constexpr int kPStateMhz = 1800;

// Only the sanitizers' heaps can be measured.
size_t HeapInUse() {
#ifdef TORVIK_SANITIZER_HEAP
  return __sanitizer_get_current_allocated_bytes();
#else
  return 0;
#endif
}

// A fault may take values away, or put the P-state in a measurement's place. It may not make one up.
void ExpectNothingWrong(const Json& document, const Json& full) {
  const Json truth = full.flatten();
  const Json values = document.flatten();
  for (const auto& [path, value] : values.items()) {
    const bool isFallback = path.ends_with("/Frequency") && value == kPStateMhz;
    EXPECT_TRUE(value.is_null() || isFallback || value == truth.value(path, Json())) << path << " = " << value;
  }
}

class FaultSweep : public ProviderFixture, public testing::WithParamInterface<std::tuple<std::string, size_t>> {
 protected:
  // A data request validates its document against the schema, and throws when that fails.
  template <class Check>
  void LiveOnce(Check check) {
    {
      FakeFramework host;
      const Provider info = Make<Ovr::kCPUPerformanceInfo>(&host);
      const Provider performance = Make<Ovr::kCPUPerformance>(&host);
      for (const bool resumed : {false, true}) {
        if (resumed) Resume();
        check(Get(info), m_Info);
        check(Get(performance), m_Performance);
      }
    }
    TearDownPlatform();
  }

  // False when the life cycle has fewer calls.
  bool SurviveFaultAt(size_t call) {
    Boot(m_Machine);
    // With another user of the legacy driver, the module counts itself in and out.
    sim::SetSharedCount(kLegacySection, 1);
    sim::FailAnyCall(call);
    LiveOnce(ExpectNothingWrong);
    const auto failed = sim::FailedCall();
    sim::ClearFaults();
    LiveOnce([](const Json& document, const Json& full) { EXPECT_EQ(document, full); });
    EXPECT_FALSE(HasFailure()) << "call " << call << ", of kind "
                               << static_cast<int>(failed.value_or(sim::Call::Count));
    sim::Boot({});
    return failed.has_value();
  }

  static constexpr const char16_t* kLegacySection = u"Global\\JHRXABSTRACTIONAPISharedMemory";

  const std::string m_Name = std::get<0>(GetParam());
  const sim::Machine m_Machine = Shipped(m_Name);
  const Json m_Info = ExpectedInfo(m_Name);
  const Json m_Performance = ExpectedPerformance(m_Name);
};

TEST_P(FaultSweep, NothingIsWrongOrLeftAndTheNextLifeIsWhole) {
  // What the process keeps for good is allocated in its first life cycle.
  ASSERT_FALSE(SurviveFaultAt(SIZE_MAX));
  const size_t heap = HeapInUse();
  size_t call = std::get<1>(GetParam());
  for (; !HasFailure() && SurviveFaultAt(call); call += kHands) ASSERT_EQ(HeapInUse(), heap) << "call " << call;
  EXPECT_GT(call, 300U);
}

// One machine for each telemetry driver.
INSTANTIATE_TEST_SUITE_P(Drivers, FaultSweep,
                         testing::Combine(testing::Values("umy", "kvd"), testing::Range<size_t>(0, kHands)));

}  // namespace
