// The Linux ELF images: a static one with two load segments, and a dynamic
// one that asks the loader for dlopen, dlsym and exit.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "writers/pe.h"

namespace mivo {

class Image;
class Host;

// Import slot k := absolute address of Linux stub k.
void fillLinuxImportSlots(Image& image, const std::vector<int64_t>& stubPositions);

// Both return the file length (4096 + P) or -1 when writing failed.
// layout.entry is the Linux entry stub's position.
int64_t writeStaticElf(Image& image, const Host& host, const std::string& outputName,
                       const SectionLayout& layout, const std::vector<int64_t>& stubPositions,
                       bool exclusive);
int64_t writeDynamicElf(Image& image, const Host& host, const std::string& outputName,
                        const SectionLayout& layout, const std::vector<int64_t>& stubPositions,
                        bool exclusive);

// The header page of the dynamic image, 4096 bytes.
std::vector<uint8_t> dynamicHeaderPage(const SectionLayout& layout);

}  // namespace mivo
