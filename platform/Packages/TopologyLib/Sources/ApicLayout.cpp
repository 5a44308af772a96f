// Which bits of an APIC identifier name the package, the core, the thread and the domains between them.

#include <array>
#include <bit>
#include <optional>

#include "Enumeration.h"
#include "Registers.h"

namespace topology {
namespace {

constexpr uint32_t kLeafExtendedTopology = 0xB;
constexpr uint32_t kLeafExtendedTopologyV2 = 0x1F;

// The feature leaf.
constexpr BitField kAddressableProcessors = {16, 23};  // EBX
constexpr BitField kInitialApicId = {24, 31};          // EBX
constexpr uint64_t kMultiThreading = Bit(28);          // EDX

constexpr BitField kAddressableCoresLessOne = {26, 31};  // EAX of the cache leaf

// The extended leaves: one subleaf per domain, from the thread upwards.
constexpr BitField kDomainShift = {0, 4};  // EAX
constexpr BitField kDomainType = {8, 15};  // ECX
constexpr uint32_t kMaxSubleaves = 256;    // a subleaf's number has eight bits
constexpr uint32_t kDomainSmt = 1;
constexpr uint32_t kDomainCore = 2;
constexpr uint32_t kDomainDieGroup = 6;
constexpr uint32_t kDomainTypeBits = 7;
constexpr size_t kMaxDomains = 32;

constexpr unsigned kApicIdBits = 32;

// Where the identifier of each domain goes.
constexpr std::array kDomainFields = {&ProcTopologyRecord::smtId,    &ProcTopologyRecord::coreId,
                                      &ProcTopologyRecord::moduleId, &ProcTopologyRecord::tileId,
                                      &ProcTopologyRecord::dieId,    &ProcTopologyRecord::dieGroupId};

struct Domain {
  uint32_t type;
  unsigned shift;  // the bits below the next domain's identifier
};

// LowBits works in 64 bits, so a shift of 32 gives a full mask, where shifting a 32-bit value that
// far would be undefined.
uint32_t MaskBelow(unsigned shift) { return static_cast<uint32_t>(LowBits(shift)); }

// Prefers leaf 0x1F, which can describe more domains than 0xB. A leaf within the reported range
// may still be empty, shown by EBX being 0 in its first subleaf, and then the next is tried. If
// neither serves, `extendedLeaf` is not written; ReadLayout takes a 0 there as the sign to use the
// legacy leaves.
Status_t ChooseExtendedLeaf(uint32_t highestLeaf, ApicLayout& layout) {
  for (const uint32_t leaf : {kLeafExtendedTopologyV2, kLeafExtendedTopology}) {
    if (highestLeaf < leaf) continue;
    CpuidRegisters first;
    const Status_t status = ReadCpuidLeaf(0, leaf, 0, first);
    if (status != STATUS_SUCCESS) return status;
    if (first.ebx != 0) {
      layout.extendedLeaf = leaf;
      break;
    }
  }
  return STATUS_SUCCESS;
}

Status_t ReadSubleaves(uint32_t processor, uint32_t leaf, std::vector<Domain>& subleaves) {
  for (uint32_t subleaf = 0; subleaf < kMaxSubleaves; ++subleaf) {
    CpuidRegisters registers;
    const Status_t status = ReadCpuidLeaf(processor, leaf, subleaf, registers);
    // One return serves two outcomes: an error from a failed read, or success at the empty subleaf
    // that ends the list.
    if (status != STATUS_SUCCESS || registers.ebx == 0) return status;
    subleaves.push_back({kDomainType.Of(registers.ecx), kDomainShift.Of(registers.eax)});
  }
  // No empty subleaf turned up among all 256 numbers, so the list has no credible end.
  return STATUS_FAILURE;
}

Status_t ReadExtendedLayout(ApicLayout& layout) {
  std::vector<Domain> subleaves;
  const Status_t status = ReadSubleaves(0, layout.extendedLeaf, subleaves);
  if (status != STATUS_SUCCESS) return status;

  // Leaf 0xB defines only the thread and core types, so a higher type counts only when it comes
  // from leaf 0x1F.
  const uint32_t highestType = layout.extendedLeaf == kLeafExtendedTopologyV2 ? kDomainDieGroup : kDomainCore;
  std::optional<unsigned> smtWidth;
  std::optional<unsigned> packageShift;
  for (const Domain& domain : subleaves) {
    if (domain.type == kDomainSmt) smtWidth = domain.shift;
    // Subleaves run from the thread upwards, so the last one accepted is the outermost domain, and
    // the package number starts at its shift.
    if (domain.type >= kDomainCore && domain.type <= highestType) packageShift = domain.shift;
  }
  if (!smtWidth) {
    return TRACE_FAILURE(g_Trace, STATUS_FAILURE,
                         "Core and SMT Mask not detected , something wrong with SW or Hardware");
  }
  layout.smtWidth = *smtWidth;
  layout.smtMask = MaskBelow(layout.smtWidth);
  // Without any domain above the thread, the package starts right after the thread bits and the
  // core mask becomes 0.
  layout.packageShift = packageShift.value_or(layout.smtWidth);
  layout.packageMask = ~MaskBelow(layout.packageShift);
  // What is neither package nor thread. With shifts of 1 and 6, the thread mask is 0x1, the
  // package mask 0xFFFFFFC0 and the core mask 0x3F ^ 0x1 = 0x3E.
  layout.coreMask = ~layout.packageMask ^ layout.smtMask;
  return STATUS_SUCCESS;
}

// The bits that it takes to number `count` things. A count of 0 wraps round and takes the whole identifier.
unsigned WidthFor(uint32_t count) { return kApicIdBits - 1 - std::countl_zero(2 * count - 1); }

// WidthFor gives 31 for a count of 0, and that width is turned into a mask of all 32 bits.
uint32_t MaskOfWidth(unsigned width) { return MaskBelow(width == kApicIdBits - 1 ? kApicIdBits : width); }

Status_t ReadLegacyLayout(uint32_t highestLeaf, const CpuidRegisters& features, ApicLayout& layout) {
  // Without the cache leaf, one core is assumed, and all addressable processors of the package
  // count as its threads.
  uint32_t cores = 1;
  if (highestLeaf >= kLeafCaches) {
    CpuidRegisters cache;
    const Status_t status = ReadCpuidLeaf(0, kLeafCaches, 0, cache);
    if (status != STATUS_SUCCESS) return status;
    cores = kAddressableCoresLessOne.Of(cache.eax) + 1;
  }
  const unsigned coreWidth = WidthFor(cores);
  // For example, 16 addressable processors and 8 cores leave 2 threads a core: one thread bit and
  // three core bits. The masks are then 0x1 and 0xE, and the package starts at bit 4.
  layout.smtWidth = WidthFor(kAddressableProcessors.Of(features.ebx) / cores);
  layout.smtMask = MaskOfWidth(layout.smtWidth);
  layout.coreMask = MaskOfWidth(coreWidth) << layout.smtWidth;
  layout.packageShift = coreWidth + layout.smtWidth;
  layout.packageMask = ~(layout.coreMask | layout.smtMask);
  return STATUS_SUCCESS;
}

// A subleaf without a type widens the domain before it.
std::vector<Domain> MergeDomains(const std::vector<Domain>& subleaves) {
  std::vector<Domain> domains;
  for (const Domain& subleaf : subleaves) {
    if ((subleaf.type & kDomainTypeBits) == 0) {
      if (domains.empty()) {
        TRACE(g_Trace, TRACE_ERROR, "\n Unexpected domain type with no previous domain");
        return domains;
      }
      // For example, a core domain with shift 4 followed by an untyped subleaf with shift 6
      // becomes one core domain with shift 6.
      domains.back().shift = subleaf.shift;
    } else if (domains.size() == kMaxDomains) {
      TRACE(g_Trace, TRACE_ERROR, "\n Package domain index is out of bounds");
      return domains;
    } else {
      domains.push_back(subleaf);
    }
  }
  TRACE(g_Trace, TRACE_INFO, "\n No valid sub-leaf found, exiting loop.");
  return domains;
}

// Above the thread, each domain is numbered within the whole package.
void SplitIntoDomains(const std::vector<Domain>& domains, ProcTopologyRecord& record) {
  if (domains.empty()) return;
  // The last domain's shift is where the package number begins, so the list must still be in
  // ascending order here.
  const unsigned packageShift = domains.back().shift;
  record.packageId = record.apicId >> packageShift;
  record.smtId = record.apicId & MaskBelow(domains.front().shift);
  for (size_t i = 1; i < domains.size(); ++i) {
    if (i < kDomainFields.size()) {
      // Cuts off the package bits, then drops the bits of the domains below. With a thread shift
      // of 1 and a core shift of 6, identifier 0x5B gives package 1, thread 1 and core 0x1B >> 1 =
      // 13.
      record.*kDomainFields[i] = (record.apicId & MaskBelow(packageShift)) >> domains[i - 1].shift;
    } else {
      TRACE(g_Trace, TRACE_WARN, "\n Undefined domain index found.");
    }
  }
}

Status_t FindDomainIdentifiers(Enumeration& enumeration) {
  std::vector<Domain> subleaves;
  const Status_t status = ReadSubleaves(kAnyProcessor, kLeafExtendedTopologyV2, subleaves);
  if (status != STATUS_SUCCESS) return status;
  const std::vector<Domain> domains = MergeDomains(subleaves);
  // Has to succeed before the loop, which relies on `apicIds`; after a failure the records are
  // left untouched.
  if (SetChkProcessAffinityConsistency(enumeration) != STATUS_SUCCESS) {
    return TRACE_FAILURE(g_Trace, STATUS_FAILURE, "\n SetChkProcessAffinityConsistency api returns error ");
  }
  for (uint32_t processor = 0; processor < enumeration.processorCount; ++processor) {
    // Replaces the whole record, so identifiers of domains that this processor lacks return to
    // their defaults instead of keeping older values.
    enumeration.records[processor] = {.logicalProcessor = processor, .apicId = enumeration.apicIds[processor]};
    SplitIntoDomains(domains, enumeration.records[processor]);
  }
  return STATUS_SUCCESS;
}

Status_t ReadLayout(Enumeration& enumeration) {
  ApicLayout& layout = enumeration.layout;
  CpuidRegisters basic;
  CpuidRegisters features;
  Status_t status = ReadCpuidLeaf(0, kLeafHighestBasic, 0, basic);
  if (status == STATUS_SUCCESS) status = ChooseExtendedLeaf(basic.eax, layout);
  if (status == STATUS_SUCCESS) status = ReadCpuidLeaf(0, kLeafFeatures, 0, features);
  // A clear multi-threading flag means one logical processor in the package, so there is nothing
  // to split: the function returns success and leaves the masks as they are.
  if (status != STATUS_SUCCESS || (features.edx & kMultiThreading) == 0) return status;

  if (layout.extendedLeaf == 0) return ReadLegacyLayout(basic.eax, features, layout);
  status = ReadExtendedLayout(layout);
  // Only leaf 0x1F goes on to fill the records; with leaf 0xB the masks and shifts are the whole
  // result.
  if (status != STATUS_SUCCESS || layout.extendedLeaf != kLeafExtendedTopologyV2) return status;
  return FindDomainIdentifiers(enumeration);
}

}  // namespace

Status_t FindApicLayout(Enumeration& enumeration) {
  if (ReadLayout(enumeration) == STATUS_SUCCESS) return STATUS_SUCCESS;
  return TRACE_FAILURE(g_Trace, STATUS_FAILURE, "\n error detected ");
}

// CPUID answers for the processor that executes it, and no particular one is named here, so the
// caller's thread must already be on the processor it asks about. The layout must have been found
// first, because it decides which leaf is read.
Status_t ReadApicId(const ApicLayout& layout, uint32_t& apicId) {
  const bool extended = layout.extendedLeaf != 0;
  CpuidRegisters registers;
  const Status_t status = ReadCpuidLeaf(kAnyProcessor, extended ? layout.extendedLeaf : kLeafFeatures, 0, registers);
  // The extended leaves give the full 32-bit identifier, the feature leaf only 8 bits. The value
  // is assigned even after a failed read, so it counts only when the status is success.
  apicId = extended ? registers.edx : kInitialApicId.Of(registers.ebx);
  return status;
}

}  // namespace topology
