/*
 * Stands in for a device node with ordinary files: the node file holds the memory, and beside it
 * ".ioctl" is read as a log, ".readback" holds a prepared answer and ".fail" lists failures to
 * inject. The methods share nothing but the root path and these files. Call reset() first, since
 * it creates the folder the others write into.
 */
#include <platform/lpd_node.h>
#include <platform/lpd_simulator.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace platform::lpd {

Simulator::Simulator(std::string vendor_root) : root_(std::move(vendor_root)) {}

std::string Simulator::node_path() const { return root_ + LPD_NODE_PATH; }

void Simulator::reset() const {
    std::filesystem::create_directories(std::filesystem::path(node_path()).parent_path());
    { std::ofstream truncate(node_path(), std::ios::binary | std::ios::trunc); }
    // Growing the file just truncated fills it with zeros, so no earlier memory survives.
    std::filesystem::resize_file(node_path(), LPD_MEMORY_SIZE);
    for (const char* suffix : {".ioctl", ".readback", ".fail"})
        std::filesystem::remove(node_path() + suffix);
}

std::vector<IoctlRecord> Simulator::ioctls() const {
    std::ifstream in(node_path() + ".ioctl", std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<IoctlRecord> out;
    size_t pos = 0;
    // An entry is four 32-bit words in host byte order, the last being the payload length, then
    // the payload: a 64-byte record takes 80 bytes. A cut-off tail is dropped.
    while (pos + 16 <= bytes.size()) {
        uint32_t header[4];
        std::memcpy(header, bytes.data() + pos, sizeof header);
        pos += 16;
        if (header[3] > bytes.size() - pos) break;
        IoctlRecord r{header[0], header[1], static_cast<int32_t>(header[2]),
                      std::vector<uint8_t>(bytes.begin() + pos, bytes.begin() + pos + header[3])};
        pos += header[3];
        out.push_back(std::move(r));
    }
    return out;
}

// The buffer starts zeroed, so bytes past the end of the file come back as 0 without an error.
std::vector<uint8_t> Simulator::memory(uint64_t offset, uint64_t length) const {
    std::vector<uint8_t> out(length);
    std::ifstream in(node_path(), std::ios::binary);
    in.seekg(static_cast<std::streamoff>(offset));
    in.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(length));
    return out;
}

void Simulator::set_readback(const std::vector<uint8_t>& record64) const {
    std::ofstream(node_path() + ".readback", std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(record64.data()), static_cast<std::streamsize>(record64.size()));
}

// Appends, so failures add up as lines such as "203 -22" until clear_failures() or reset().
void Simulator::fail(const std::string& call, int value) const {
    std::ofstream(node_path() + ".fail", std::ios::app) << call << ' ' << value << '\n';
}

void Simulator::clear_failures() const { std::filesystem::remove(node_path() + ".fail"); }

}  // namespace platform::lpd
