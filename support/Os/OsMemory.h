// Bounded memory and string operations, and the C runtime's heap, console and files. Safe on any thread.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>

#include "Compiler.h"
#include "Status.h"

// A count beyond the destination fills the whole destination and gives STATUS_INVALID_PARAMETER.
Status_t osMemSet(void* destination, uint64_t destinationSize, uint8_t value, uint64_t count);

// The blocks may overlap. Without a source, or with too small a destination, the destination is zeroed.
Status_t osMemCpy(void* destination, uint64_t destinationSize, const void* source, uint64_t count);

// Copies at most `count` characters and then a terminating zero: the destination must hold count + 1 bytes.
char* osStrNCpy(char* destination, const char* source, uint32_t count);

size_t osStrLen(const char* text);
int osStrCmp(const char* left, const char* right);
int osStrNCmp(const char* left, const char* right, size_t count);
const char* osStrChr(const char* text, int character);
int32_t osAtoi(const char* text);

// Always terminates the buffer. Returns the characters written, or -1 when the text was cut or the format failed.
int osVsnprintf(char* buffer, uint32_t bufferSize, const char* format, va_list arguments) TORVIK_PRINTF(3, 0);
int osPrintf(const char* format, ...) TORVIK_PRINTF(1, 2);

// A zeroed block for osFree, or null.
void* osAlloc(size_t size);
void osFree(void* block);

struct OsFreeBlock {
  void operator()(void* block) const { osFree(block); }
};
// Owns a block that a library handed out for osFree.
template <class T>
using OsBlock = std::unique_ptr<T, OsFreeBlock>;

// Null when the file cannot be opened.
std::FILE* osFileOpen(const char* path, const char* mode);
