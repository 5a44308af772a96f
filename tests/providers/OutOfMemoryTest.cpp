// Each allocation of a refresh fails in turn, on the refreshing thread. The refresh may then throw or lose values, but
// it may not make one up, and it leaves nothing behind that the next refresh trips on or that leaks.

#include "AllocationFaults.h"
#include "DataSchema.h"
#include "NpuPerformanceStats.h"
#include "ProviderFixture.h"

namespace {

class OutOfMemory : public ProviderFixture {
 protected:
  // A provider, and its delegate, whose refresh the sweep calls directly so that the faults stay in the provider's
  // code.
  struct Subject {
    Provider provider;
    Ovr::ProviderDelegate* delegate = nullptr;
  };

  template <class T>
  Subject MakeSubject() {
    auto delegate = std::make_unique<T>(&m_Host, "{}");
    Ovr::ProviderDelegate* raw = delegate.get();
    return {std::make_unique<Ovr::ProviderBase>(std::move(delegate)), raw};
  }

  // Every value of `document` that is not null is the one in `full`.
  static void ExpectNothingMadeUp(const Json& document, const Json& full) {
    const Json truth = full.flatten();
    const Json values = document.flatten();
    for (const auto& [pointer, value] : values.items()) {
      if (!value.is_null()) {
        EXPECT_EQ(truth.value(pointer, Json()), value) << pointer;
      }
    }
  }

  // Fails the first, second, ... allocation of a refresh of a subject that `make` makes, and then of the next refresh,
  // which follows a whole one; until neither needs so many. After each, a refresh without faults gives `full`.
  static void Sweep(const std::function<Subject()>& make, const Json& full) {
    for (size_t skip = 0;; ++skip) {
      const Subject subject = make();
      bool failed = false;
      for (const char* refresh : {"a first", "a later"}) {
        FailAllocations({.skip = skip});
        try {
          subject.delegate->GetData("");
        } catch (const std::exception&) {
          // A refresh may give up.
        }
        failed = failed || FailedAllocations() != 0;
        ClearAllocationFaults();
        ExpectNothingMadeUp(subject.delegate->CopyDataDocument(), full);
        ASSERT_EQ(Get(subject.provider), full) << "after allocation " << skip << " of " << refresh << " refresh failed";
      }
      if (!failed) return;
    }
  }
};

TEST_F(OutOfMemory, SchemasAreMadeWholeOrNotAtAll) {
  static constexpr Ovr::SchemaField kFields[] = {{"Reading", Ovr::FieldKind::Number, "W", "A reading."},
                                                 {"Flag", Ovr::FieldKind::Boolean, "", "A flag."}};
  static constexpr Ovr::DataSchema kSchema = {
      .title = "T", .description = "D", .arrayName = "Items", .elementFields = kFields, .rootFields = kFields};
  const Ovr::SchemaMap whole = Ovr::MakeSchemaMap(kSchema);
  for (size_t skip = 0;; ++skip) {
    FailAllocations({.skip = skip});
    std::optional<Ovr::SchemaMap> made;
    try {
      made = Ovr::MakeSchemaMap(kSchema);
    } catch (const std::bad_alloc&) {
      // Nothing is made.
    }
    const bool failed = FailedAllocations() != 0;
    ClearAllocationFaults();
    if (made) {
      EXPECT_EQ(*made, whole);
    }
    if (!failed) break;
  }
}

TEST_F(OutOfMemory, TheInformationProviderComesBackWhole) {
  Boot(Shipped("fej"));
  Sweep([this] { return MakeSubject<Ovr::kCPUPerformanceInfo>(); }, ExpectedInfo("fej"));
}

TEST_F(OutOfMemory, ThePerformanceProviderComesBackWhole) {
  Boot(Shipped("desktop"));
  // Keeps the sampling up, so that each subject's refreshes capture the frequencies.
  const Subject first = MakeSubject<Ovr::kCPUPerformance>();
  Get(first.provider);
  Sweep([this] { return MakeSubject<Ovr::kCPUPerformance>(); }, ExpectedPerformance("desktop"));
}

TEST_F(OutOfMemory, TheNpuProviderComesBackWhole) {
  Boot(TwoNpus());
  Sweep([this] { return MakeSubject<Ovr::NPUPerformanceStats>(); },
        {{"NPU", {Npu("First NPU", 11, 12, 1, 3, 5), Npu("Second NPU", 21, 22, 2, 4, 6)}}});
}

}  // namespace
