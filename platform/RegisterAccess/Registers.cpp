#include "Registers.h"

Status_t ReadCpuidLeaf(uint32_t processor, uint32_t leaf, uint32_t subleaf, CpuidRegisters& registers) {
  RegisterAccessBlock block;
  block.words[kCpuidEax] = leaf;
  block.words[kCpuidEcx] = subleaf;
  const Status_t status = ReadCPUID(processor, &block);
  if (status != STATUS_SUCCESS) return status;
  registers = {block.words[kCpuidEax], block.words[kCpuidEbx], block.words[kCpuidEcx], block.words[kCpuidEdx]};
  return STATUS_SUCCESS;
}

Status_t ReadMsrValue(uint32_t processor, uint32_t msr, uint64_t& value) {
  RegisterAccessBlock block;
  block.words[kMsrProcessor] = processor;
  block.words[kMsrNumber] = msr;
  const Status_t status = ReadMSR(&block);
  if (status == STATUS_SUCCESS) value = uint64_t{block.words[kMsrHigh]} << kHighWord.low | block.words[kMsrLow];
  return status;
}

Status_t WriteMsrValue(uint32_t processor, uint32_t msr, uint64_t value) {
  RegisterAccessBlock block;
  block.words[kMsrProcessor] = processor;
  block.words[kMsrNumber] = msr;
  block.words[kMsrHigh] = kHighWord.Of(value);
  block.words[kMsrLow] = kLowWord.Of(value);
  return WriteMSR(&block);
}
