/*
 * Turns each call on the GNSS extension interfaces into one line of text and appends it to a
 * Journal, whose mutex guards both the lines and the callbacks a client has handed over. The
 * Recording classes build a line from the interface and method name plus the arguments, formatted
 * by the text overloads and two local helpers. The two callbacks arrive through different
 * interfaces but meet in the shared journal. Both must be set before
 * enableQevAGnssRilCallback(true), which fetches them, runs the callback entries of the call table
 * and sends the collected lines back.
 */
#include "recording.h"

#include <cstdio>

#include "calls.h"

namespace gnss_aidl {

namespace {

// Lines kept per journal: enough for any test, bounded for a fuzzer's millions of calls.
constexpr size_t kKeptLines = 256;

// One character per flag, so several flags can be run together without separators and still be
// read by position.
std::string b(bool v) {
    return v ? "1" : "0";
}

// An empty vector gives "[]", and {1,2} gives "[1,2]". std::to_string promotes uint8_t elements to
// int, so the bytes {0,255} come out as "[0,255]" and not as raw characters.
template <typename T>
std::string list(const std::vector<T>& v) {
    std::string out = "[";
    for (size_t i = 0; i < v.size(); ++i) out += (i ? "," : "") + std::to_string(v[i]);
    return out + "]";
}

}  // namespace

// The String8 is a temporary that dies with this statement, so the result has to be a std::string
// of its own and not a pointer into it.
std::string text(const String16& s) {
    return ::android::String8(s).text();
}

// 17 significant digits are enough to read the same double back, where std::to_string would stop
// at six decimals. 0.1 becomes "0.10000000000000001".
std::string text(double v) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.17g", v);
    return buf;
}

// A float needs only 9 significant digits to survive the round trip. The cast spells out the
// promotion that a variadic call makes anyway, and it does not change the value.
std::string text(float v) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.9g", static_cast<double>(v));
    return buf;
}

// The fields carry no names, so their order here is part of the format. Overload resolution picks
// 17 or 9 digits for each coordinate and accuracy from the field's declared type.
std::string text(const QevNetworkLocation& v) {
    return std::to_string(v.flags) + " " + text(v.lat) + " " + text(v.lon) + " " + text(v.alt) + " " +
           text(v.horAcc) + " " + text(v.altAcc) + " " + std::to_string(v.int64Value);
}

std::string text(const QevWlanCapability& v) {
    return std::to_string(v.meas) + " " + std::to_string(v.wlanTypes) + " " + std::to_string(v.int64Value) +
           " " + std::to_string(v.apTypes) + " " + std::to_string(v.wlanApAD) + " " +
           std::to_string(v.additionalWLANMeas);
}

// The flags form two groups around high. With ipaddr 2, ass and rel set, high 3, and only seg and
// segLoc set in the second group, the text is "2 101 3 10001".
std::string text(const QevCommonIesCapability& v) {
    return std::to_string(v.ipaddr) + " " + b(v.ass) + b(v.loc) + b(v.rel) + " " + std::to_string(v.high) +
           " " + b(v.seg) + b(v.ref) + b(v.sch) + b(v.access) + b(v.segLoc);
}

// Braces set the cell identity apart from the type in front of it, as in "1 {0 310 26 7 8 9 10
// 11}".
std::string text(const QevAGnssRefLocation& v) {
    const QevAGnssRefLocationCellId& c = v.cellId;
    return std::to_string(v.type) + " {" + std::to_string(c.leadingByte) + " " + std::to_string(c.mcc) + " " +
           std::to_string(c.mnc) + " " + std::to_string(c.lac) + " " + std::to_string(c.cid) + " " +
           std::to_string(c.tac) + " " + std::to_string(c.pcid) + " " + std::to_string(c.arfcn) + "}";
}

// Drops the oldest line once 256 are held, so the 257th call pushes out the first and the size
// never passes the limit. The test for equality is enough because lines_ grows only here, by one
// line at a time under the lock.
void Journal::record(std::string line) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (lines_.size() == kKeptLines) lines_.erase(lines_.begin());
    lines_.push_back(std::move(line));
}

// Returns a copy made under the lock, so a caller can walk the lines while other threads go on
// recording.
std::vector<std::string> Journal::lines() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
}

// Empties the lines only; the stored callbacks stay in place.
void Journal::clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.clear();
}

void Journal::setRilCallback(const sp<IQevAGnssRilCallback>& c) {
    std::lock_guard<std::mutex> lock(mutex_);
    rilCallback_ = c;
}

void Journal::setExtraCallback(const sp<IQevGnssExtraCallback>& c) {
    std::lock_guard<std::mutex> lock(mutex_);
    extraCallback_ = c;
}

// Hands out a strong reference, so the callback stays alive for the caller even if another one is
// set meanwhile, and the lock is released before anyone calls it.
sp<IQevAGnssRilCallback> Journal::rilCallback() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return rilCallback_;
}

sp<IQevGnssExtraCallback> Journal::extraCallback() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return extraCallback_;
}

// ---- IQevAGnssRil ----

Status RecordingAGnssRil::setCallback(const sp<IQevAGnssRilCallback>& callback) {
    // A null callback is stored too and replaces an earlier one, after which
    // enableQevAGnssRilCallback(true) is refused.
    journal_->setRilCallback(callback);
    journal_->record(std::string("IQevAGnssRil::setCallback ") + (callback ? "set" : "null"));
    return Status::ok();
}

Status RecordingAGnssRil::sendSuplNiMessage(const String16& message, int32_t length) {
    journal_->record("IQevAGnssRil::sendSuplNiMessage " + text(message) + " " + std::to_string(length));
    return Status::ok();
}

Status RecordingAGnssRil::injectNlpInfo(const QevNetworkLocation& location) {
    journal_->record("IQevAGnssRil::injectNlpInfo " + text(location));
    return Status::ok();
}

// std::to_string promotes the int8_t to int, so a cause of -1 is written as "-1".
Status RecordingAGnssRil::injectNlpError(int8_t cause) {
    journal_->record("IQevAGnssRil::injectNlpError " + std::to_string(cause));
    return Status::ok();
}

Status RecordingAGnssRil::injectUbpCapability(bool motion, bool secondary, bool adsSupport, bool support) {
    journal_->record("IQevAGnssRil::injectUbpCapability " + b(motion) + " " + b(secondary) + " " +
                     b(adsSupport) + " " + b(support));
    return Status::ok();
}

Status RecordingAGnssRil::injectUbpInfo(int8_t sensorType, int32_t measurement) {
    journal_->record("IQevAGnssRil::injectUbpInfo " + std::to_string(sensorType) + " " +
                     std::to_string(measurement));
    return Status::ok();
}

Status RecordingAGnssRil::injectUbpError(int8_t cause) {
    journal_->record("IQevAGnssRil::injectUbpError " + std::to_string(cause));
    return Status::ok();
}

Status RecordingAGnssRil::injectWlanCapability(const QevWlanCapability& capability) {
    journal_->record("IQevAGnssRil::injectWlanCapability " + text(capability));
    return Status::ok();
}

// The count is written as sent and is not compared with the lengths of the three lists, so a call
// whose count differs from them is recorded like any other.
Status RecordingAGnssRil::injectWlanInfo(const std::vector<int64_t>& ids, const std::vector<int32_t>& rssi,
                                         const std::vector<int32_t>& channels, int32_t count) {
    journal_->record("IQevAGnssRil::injectWlanInfo " + list(ids) + " " + list(rssi) + " " + list(channels) +
                     " " + std::to_string(count));
    return Status::ok();
}

Status RecordingAGnssRil::injectWlanError(int8_t cause) {
    journal_->record("IQevAGnssRil::injectWlanError " + std::to_string(cause));
    return Status::ok();
}

Status RecordingAGnssRil::injectLppeCommonIesCapability(const QevCommonIesCapability& capability) {
    journal_->record("IQevAGnssRil::injectLppeCommonIesCapability " + text(capability));
    return Status::ok();
}

Status RecordingAGnssRil::setRefLocation(const QevAGnssRefLocation& location) {
    journal_->record("IQevAGnssRil::setRefLocation " + text(location));
    return Status::ok();
}

// The call is recorded before anything is checked, so a refused or disabling call leaves its line
// as well.
Status RecordingAGnssRil::enableQevAGnssRilCallback(bool enable) {
    journal_->record("IQevAGnssRil::enableQevAGnssRilCallback " + b(enable));
    if (!enable) return Status::ok();
    Peers peers;
    // The callbacks are copied out first, so the journal's mutex is free during the calls below. A
    // callback in this process may record into the same journal, which would deadlock if the lock
    // were still held.
    peers.rilCallback = journal_->rilCallback();
    peers.extraCallback = journal_->extraCallback();
    if (!peers.rilCallback || !peers.extraCallback)
        return Status::fromExceptionCode(Status::EX_ILLEGAL_STATE, "no callback");
    // Entries that are not callbacks are skipped, and the first failing status ends the run and
    // goes back to the client, in which case no journal text is sent.
    for (const Call& c : calls()) {
        if (!c.callback) continue;
        Status s = c.call(peers);
        if (!s.isOk()) return s;
    }
    // The lines are read only after the callbacks have run, so the text includes whatever they
    // recorded in this journal.
    std::string all;
    for (const std::string& line : journal_->lines()) all += line + "\n";
    return peers.extraCallback->serviceAssertMessageCb(String16(all.c_str()));
}

Status RecordingAGnssRil::sendSuplNiStream(const std::vector<uint8_t>& data, int32_t length) {
    journal_->record("IQevAGnssRil::sendSuplNiStream " + list(data) + " " + std::to_string(length));
    return Status::ok();
}

Status RecordingAGnssRil::injectCivicAddresses(const String16& country, const String16& state,
                                               const String16& county, const String16& city,
                                               const String16& district, const String16& street,
                                               const String16& number, const String16& building,
                                               const String16& floor, const String16& room,
                                               const String16& postalCode, bool* _aidl_return) {
    // The country follows the space and the other ten parts each follow a bar, so an empty part
    // still keeps its place as two adjacent bars.
    std::string line = "IQevAGnssRil::injectCivicAddresses " + text(country);
    for (const String16* s :
         {&state, &county, &city, &district, &street, &number, &building, &floor, &room, &postalCode})
        line += "|" + text(*s);
    // Recorded ahead of the exception below, so the arguments of a call that throws can be checked
    // too.
    journal_->record(line);
    if (text(country) == "throw")
        return Status::fromExceptionCode(Status::EX_ILLEGAL_ARGUMENT, "asked to throw");
    *_aidl_return = text(country) != "no";
    return Status::ok();
}

// ---- IQevGnssConfiguration, IQevGnssExtra, IQevGnss ----

Status RecordingConfiguration::setExtensionConfiguration(const String16& configuration) {
    journal_->record("IQevGnssConfiguration::setExtensionConfiguration " + text(configuration));
    return Status::ok();
}

// Stores the callback in the shared journal, which is how RecordingAGnssRil finds it although it
// was set on another interface.
Status RecordingExtra::setCallback(const sp<IQevGnssExtraCallback>& callback) {
    journal_->setExtraCallback(callback);
    journal_->record(std::string("IQevGnssExtra::setCallback ") + (callback ? "set" : "null"));
    return Status::ok();
}

// The three objects are built from the parameter and not from journal_, because members are
// initialised in declaration order and journal_ is declared after them. Sharing one journal keeps
// calls on different interfaces in a single sequence.
RecordingGnss::RecordingGnss(const sp<Journal>& journal, bool empty)
    : ril(new RecordingAGnssRil(journal)),
      configuration(new RecordingConfiguration(journal)),
      extra(new RecordingExtra(journal)),
      journal_(journal),
      empty_(empty) {}

// When empty_ is set the status is still ok and the output pointer is left as the caller passed
// it. Otherwise each call hands out the same object.
Status RecordingGnss::getExtensionAGnssRil(sp<IQevAGnssRil>* _aidl_return) {
    journal_->record("IQevGnss::getExtensionAGnssRil");
    if (!empty_) *_aidl_return = ril;
    return Status::ok();
}

Status RecordingGnss::getExtensionGnssConfiguration(sp<IQevGnssConfiguration>* _aidl_return) {
    journal_->record("IQevGnss::getExtensionGnssConfiguration");
    if (!empty_) *_aidl_return = configuration;
    return Status::ok();
}

Status RecordingGnss::getExtensionExtra(sp<IQevGnssExtra>* _aidl_return) {
    journal_->record("IQevGnss::getExtensionExtra");
    if (!empty_) *_aidl_return = extra;
    return Status::ok();
}

// ---- callbacks ----

Status RecordingRilCallback::requestLppeCommonIesCapabilityCb() {
    // The interface name in front keeps callback lines distinct from server lines when both sides
    // write to one journal.
    journal_->record("IQevAGnssRilCallback::requestLppeCommonIesCapabilityCb");
    return Status::ok();
}

Status RecordingRilCallback::requestNetworkLocationCb(int32_t request) {
    journal_->record("IQevAGnssRilCallback::requestNetworkLocationCb " + std::to_string(request));
    return Status::ok();
}

Status RecordingRilCallback::requestUbpCapabilityCb() {
    journal_->record("IQevAGnssRilCallback::requestUbpCapabilityCb");
    return Status::ok();
}

Status RecordingRilCallback::requestUbpInfoCb(int32_t request) {
    journal_->record("IQevAGnssRilCallback::requestUbpInfoCb " + std::to_string(request));
    return Status::ok();
}

Status RecordingRilCallback::requestWifiCapabilityCb() {
    journal_->record("IQevAGnssRilCallback::requestWifiCapabilityCb");
    return Status::ok();
}

Status RecordingRilCallback::requestWifiScanCb(int32_t request) {
    journal_->record("IQevAGnssRilCallback::requestWifiScanCb " + std::to_string(request));
    return Status::ok();
}

Status RecordingRilCallback::requestRefLocationCb() {
    journal_->record("IQevAGnssRilCallback::requestRefLocationCb");
    return Status::ok();
}

// Goes through text(double), so the coordinates can be compared exactly with those sent.
Status RecordingRilCallback::getAddressCb(double latitude, double longitude, double altitude) {
    journal_->record("IQevAGnssRilCallback::getAddressCb " + text(latitude) + " " + text(longitude) + " " +
                     text(altitude));
    return Status::ok();
}

// A message with line breaks, such as the one enableQevAGnssRilCallback sends, stays a single
// journal entry.
Status RecordingExtraCallback::serviceAssertMessageCb(const String16& message) {
    journal_->record("IQevGnssExtraCallback::serviceAssertMessageCb " + text(message));
    return Status::ok();
}

}  // namespace gnss_aidl
