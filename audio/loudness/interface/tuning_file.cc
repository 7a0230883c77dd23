/*
 * Turns comma-separated text lines into writes to the integer fields of a Tuning. Each line's
 * first field is resolved to a pointer and a length inside the caller's Tuning, and the remaining
 * fields are parsed and stored there in order. Nothing is reset beforehand, so a later line
 * overwrites what an earlier one stored under the same key.
 */
#include "interface/tuning_file.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <limits>
#include <string_view>

namespace plenivox {
namespace {

// A field range of one record: where a key's values go.
struct Target {
    int32_t* fields = nullptr;
    int count = 0;
};

constexpr int kAmfTriples = 8;     // parts A..H: three fields each
constexpr int kAmfTypeFirst = 24;  // part M: the eight filter types
constexpr int kAmfEnable = 32;     // part U

template <typename Record>
Target Whole(Record& r) {
    return {r.field, Record::kFields};
}

// Part C, for example, starts at field 3 * 2 = 6 and covers fields 6 to 8, while M covers 24 to
// 31.
Target AmfPart(PVParamStruct_A& a, char part) {
    if (part >= 'A' && part < 'A' + kAmfTriples) return {a.field + 3 * (part - 'A'), 3};
    if (part == 'M') return {a.field + kAmfTypeFirst, 8};
    if (part == 'U') return {a.field + kAmfEnable, 1};
    return {};
}

// Characters of the key beyond those tested here are ignored. A null target stands for an unknown
// key.
Target Resolve(Tuning& t, std::string_view key) {
    if (key.empty()) return {};
    if (key[0] == 'S') return Whole(t.S);
    if (key[0] < 'A' || key[0] > 'D' || key.size() < 2) return {};
    TuningSet& set = t.sets[key[0] - 'A'];
    const char third = key.size() > 2 ? key[2] : '\0';
    switch (key[1]) {
        case 'H': return Whole(set.H);
        case 'F': return Whole(set.F);
        case 'L': return Whole(set.L);
        case 'M':
            if (third >= 'A' && third < 'A' + kVolumeSteps) return Whole(set.M[third - 'A']);
            return {};
        case 'A': return AmfPart(set.A[0], third);
        case 'C': return AmfPart(set.A[1], third);
        default: return {};
    }
}

// Splits at commas, skipping empty fields (as strtok does).
class Fields {
public:
    explicit Fields(std::string_view line) : rest_(line) {}
    // Skipped empty fields hold no place: in "AH,1,,3" the 3 becomes the second value.
    bool Next(std::string_view& field) {
        while (!rest_.empty() && rest_.front() == ',') rest_.remove_prefix(1);
        if (rest_.empty()) return false;
        const size_t end = rest_.find(',');
        field = rest_.substr(0, end);
        rest_.remove_prefix(end == std::string_view::npos ? rest_.size() : end);
        return true;
    }

private:
    std::string_view rest_;
};

}  // namespace

int32_t ParseTuningValue(const char* text, size_t length) {
    size_t i = 0;
    while (i < length && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    bool negative = false;
    if (i < length && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    int64_t value = 0;
    constexpr int64_t kLimit = int64_t{std::numeric_limits<int32_t>::max()} + 1;
    for (; i < length && text[i] >= '0' && text[i] <= '9'; ++i) {
        // Clamping at 2^31 after each digit keeps the product within 64 bits however many digits
        // follow, and still lets -2147483648 through exactly.
        value = std::min(value * 10 + (text[i] - '0'), kLimit);
    }
    value = negative ? -value : value;
    if (value > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
    return static_cast<int32_t>(value);
}

bool ApplyTuningLine(Tuning& tuning, const char* line, size_t length) {
    Fields fields(std::string_view(line, length));
    std::string_view key;
    if (!fields.Next(key)) return false;
    const Target target = Resolve(tuning, key);
    if (target.fields == nullptr) return false;
    std::string_view value;
    // Stops at whichever ends first: surplus values are dropped, and a short line leaves the
    // remaining fields as they were.
    for (int i = 0; i < target.count && fields.Next(value); ++i) {
        target.fields[i] = ParseTuningValue(value.data(), value.size());
    }
    return true;
}

void ReadTuningFile(Tuning& tuning, std::FILE* file) {
    char line[kTuningLineChars + 1];
    while (std::fgets(line, sizeof(line), file) != nullptr) {
        ApplyTuningLine(tuning, line, std::char_traits<char>::length(line));
    }
}

}  // namespace plenivox
