#pragma once
// Test files and what a server says it served: random content with its MD5, and
// the bytes of each answer in an nginx access log (combined format).

#include <cstdint>
#include <string>
#include <vector>

std::string RandomBytes(size_t size, uint32_t seed);
std::u16string Md5Of(const std::string& bytes);
// The body bytes of every answer, in log order.
std::vector<uint64_t> ServedBodies(const std::string& log);
uint64_t Sum(const std::vector<uint64_t>& values, size_t from = 0);
