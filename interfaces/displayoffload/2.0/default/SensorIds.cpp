/*
 * Turns the text that describes a sensor string's data source into a numeric sensor id, using a
 * fixed table searched from top to bottom. The search first settles on one name group, then picks
 * a rule inside it by category and type, so the order of the rows is part of the logic. A second
 * list marks the ids whose value is a time; the sensor layout uses it to choose between hour,
 * minute and second slots and plain digits. Nothing here changes after start.
 */
#include "SensorIds.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace vendor::tiskra_brennimar::displayoffload::implementation {

namespace {

// One rule: a data-source name (tested for containment), a category (compared for equality,
// empty for any) and a type text (tested for containment, empty for any). The first name a
// source contains decides, so longer names come before their prefixes ("elevation.gain"
// before "elevation"); within a name the first matching rule wins.
struct SensorRule {
    std::string_view name;
    std::string_view category;
    std::string_view type;
    int id;
};

constexpr std::string_view kDuration = "vendor.vorlane.sensor.duration";
constexpr std::string_view kCalories = "vendor.vorlane.sensor.calories";
constexpr std::string_view kHeart = "vendor.vorlane.sensor.heart";
constexpr std::string_view kSpeed = "vendor.vorlane.sensor.speed";
constexpr std::string_view kPace = "vendor.vorlane.sensor.pace";
constexpr std::string_view kDistance = "vendor.vorlane.sensor.distance";
constexpr std::string_view kLength = "vendor.vorlane.sensor.length";
constexpr std::string_view kStroke = "vendor.vorlane.sensor.stroke";
constexpr std::string_view kManual = "vendor.vorlane.sensor.manual";

// Rows with the same name must stay adjacent, because the lookup stops at the first row with
// another name. Within a group the narrow rows come first and a row with empty category and type
// closes it. A distance source with category "in.swim" and type "lap" gives 24, not 11, since the
// category row stands higher. The sensor record stores ids in one byte, so they must not exceed
// 255.
constexpr SensorRule kSensorRules[] = {
    {kDuration, "in.swim", "current.length", 27},
    {kDuration, "in.swim", "latest.length", 28},
    {kDuration, "in.swim", "", 20},
    {kDuration, "out.swim", "", 31},
    {kDuration, "ecp", "", 41},
    {kDuration, "multi", "", 55},
    {kDuration, "", "lap", 12},
    {kDuration, "", "", 1},
    {kCalories, "in.swim", "", 21},
    {kCalories, "out.swim", "", 33},
    {kCalories, "ecp", "", 42},
    {kCalories, "multi", "", 56},
    {kCalories, "", "lap", 15},
    {kCalories, "", "", 2},
    {kHeart, "", "current", 51},
    {kHeart, "", "average", 52},
    {kHeart, "", "", 53},
    {kSpeed, "", "lap.average", 13},
    {kSpeed, "", "current", 3},
    {kSpeed, "", "", 4},
    {kPace, "in.swim", "", 29},
    {kPace, "out.swim", "", 35},
    {kPace, "", "lap.average", 14},
    {kPace, "", "current", 5},
    {kPace, "", "", 6},
    {kDistance, "in.swim", "", 24},
    {kDistance, "out.swim", "", 32},
    {kDistance, "", "lap", 11},
    {kDistance, "", "", 7},
    {"vendor.vorlane.sensor.step", "", "", 8},
    {"vendor.vorlane.sensor.cadence", "", "", 9},
    {"vendor.vorlane.sensor.elevation.gain", "", "", 17},
    {"vendor.vorlane.sensor.elevation", "", "", 10},
    {kLength, "", "latest", 26},
    {kLength, "", "", 22},
    {kStroke, "in.swim", "last", 23},
    {kStroke, "in.swim", "", 25},
    {kStroke, "", "", 34},
    {"vendor.vorlane.sensor.count", "", "", 16},
    {"vendor.vorlane.sensor.vo2max", "", "", 54},
    {kManual, "", "clock", 250},
    {kManual, "", "decimal", 252},
    {kManual, "", "", 251},
};

// Holds the id of each duration and pace row above, plus 250. A new duration or pace row needs its
// id here too, or its string is laid out as plain digits.
constexpr std::array kTimeValuedSensors = {1, 5, 6, 12, 14, 20, 27, 28, 29, 31, 35, 41, 55, 250};

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

}  // namespace

int sensorIdOf(const std::string& name, const std::string& category, const std::string& type) {
    const auto named = std::find_if(std::begin(kSensorRules), std::end(kSensorRules),
                                    [&](const SensorRule& r) { return contains(name, r.name); });
    // The end test comes first, so `named` is not dereferenced when no name matched.
    for (auto rule = named; rule != std::end(kSensorRules) && rule->name == named->name; ++rule) {
        if (!rule->category.empty() && rule->category != category) continue;
        if (!rule->type.empty() && !contains(type, rule->type)) continue;
        return rule->id;
    }
    // Reached only for an unknown name, as each group ends in a row that accepts any category and
    // type.
    return -1;
}

bool isTimeValuedSensor(int sensorId) {
    return std::find(kTimeValuedSensors.begin(), kTimeValuedSensors.end(), sensorId) != kTimeValuedSensors.end();
}

}  // namespace vendor::tiskra_brennimar::displayoffload::implementation
