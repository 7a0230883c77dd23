/*
 * Implements the services and callbacks that the NDK tests call, written so that a test can see
 * what arrived. Most methods turn their arguments into one line of text and hand it to Recorder,
 * which keeps the latest lines under its own lock for calls() to return. Some also send back a
 * fixed, echoed or computed result. The two services hold one registered callback each under a
 * separate mutex; ping and start copy it out and call it with the lock released. The exact wording
 * and number format of the lines matter, because tests compare them as strings.
 */
#include "ndk_test_service.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace ndktest {

namespace {

// Calls kept per object: enough for any test, bounded for a fuzzer's millions of calls.
constexpr size_t kKeptCalls = 64;

// The elements go through std::to_string, which promotes small integers, so bytes print as
// numbers: {0, 255, 3} becomes [0,255,3]. An empty vector gives [].
template <typename T>
std::string list(const std::vector<T>& v) {
    std::string out = "[";
    for (size_t i = 0; i < v.size(); ++i) out += (i ? "," : "") + std::to_string(v[i]);
    return out + "]";
}

// UTF-16 units of a UTF-8 text, as the native service counts its labels. A leading ASCII run
// is counted 8 bytes at a time, so that the call benchmark's server does about the work of the
// native one's (which reads the count off its UTF-16 label).
int32_t utf16Units(const std::string& s) {
    size_t i = 0;
    // Runs only while eight whole bytes remain, so it never reads past the end. Shorter texts go
    // straight to the byte loop.
    for (uint64_t w; i + sizeof w <= s.size(); i += sizeof w) {
        // memcpy because the text may not be aligned for a 64-bit read.
        std::memcpy(&w, s.data() + i, sizeof w);
        // The mask picks the top bit of each byte, which is clear in ASCII. On a hit i stays at
        // the start of this block, so the byte loop below counts all eight again.
        if (w & 0x8080808080808080ull) break;
    }
    // Every byte passed so far was ASCII and so is one unit: a 16-character ASCII label is done
    // here with 16.
    auto units = static_cast<int32_t>(i);
    // Continuation bytes add nothing. The 8 bytes of "n\xc3\xaf text" give 7 units, and a
    // four-byte sequence gives 2, one from each test on its first byte.
    for (; i < s.size(); ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        if ((c & 0xC0) != 0x80) ++units;  // a lead byte starts a code point
        if ((c & 0xF8) == 0xF0) ++units;  // four-byte sequences need a surrogate pair
    }
    return units;
}

// The leading letter names the active member, so an int 6 reads i6 and a float 1.5 reads
// f1.500000. get is only called for the tag just matched.
std::string valueText(const nt::Value& v) {
    switch (v.getTag()) {
        case nt::Value::Tag::intValue: return "i" + std::to_string(v.get<nt::Value::Tag::intValue>());
        case nt::Value::Tag::floatValue: return "f" + std::to_string(v.get<nt::Value::Tag::floatValue>());
        case nt::Value::Tag::bytesValue: return "b" + list(v.get<nt::Value::Tag::bytesValue>());
    }
    return "?";
}

// The fields are joined by slashes, and an absent aggregation becomes a dash: 1/2/i6/3/- against
// 1/2/i6/3/5:77 when it is present.
std::string sampleText(const nt::Sample& s) {
    return std::to_string(s.int1) + "/" + std::to_string(s.long2) + "/" + valueText(s.value) + "/" +
           std::to_string(s.byte4) + "/" +
           (s.aggregation ? std::to_string(s.aggregation->byte1) + ":" + std::to_string(s.aggregation->int2) : "-");
}

}  // namespace

// Returns a copy made under the lock, so a caller can go through it while binder threads go on
// recording.
std::vector<std::string> Recorder::calls() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
}

void Recorder::record(std::string line) {
    std::lock_guard<std::mutex> lock(mutex_);
    // At 64 lines the oldest goes before the new one is added. The last line is thus always the
    // newest, but the size stops being a count of all calls.
    if (calls_.size() == kKeptCalls) calls_.erase(calls_.begin());
    calls_.push_back(std::move(line));
}

ScopedAStatus TestCallback::onRequest() {
    record("onRequest");
    return ScopedAStatus::ok();
}

ScopedAStatus TestCallback::onValue(int32_t value) {
    record("onValue " + std::to_string(value));
    return ScopedAStatus::ok();
}

// std::to_string prints six decimals, so 1.5 is recorded as 1.500000, and tests spell it that way.
ScopedAStatus TestCallback::onPosition(double latitude, double longitude, double altitude) {
    record("onPosition " + std::to_string(latitude) + " " + std::to_string(longitude) + " " + std::to_string(altitude));
    return ScopedAStatus::ok();
}

// A null callback is accepted and clears the earlier one, after which ping fails.
ScopedAStatus TestService::setCallback(const std::shared_ptr<at::ITestCallback>& callback) {
    {
        // The braces release this mutex before record takes the recorder's, so the two are never
        // held together here.
        std::lock_guard<std::mutex> lock(callbackMutex_);
        callback_ = callback;
    }
    record(std::string("setCallback ") + (callback ? "set" : "null"));
    return ScopedAStatus::ok();
}

// The length is recorded as it was sent and is not checked against the text.
ScopedAStatus TestService::sendText(const std::string& text, int32_t length) {
    record("sendText " + text + " " + std::to_string(length));
    return ScopedAStatus::ok();
}

ScopedAStatus TestService::injectLocation(const at::Location& l) {
    record("injectLocation " + std::to_string(l.flags) + " " + std::to_string(l.lat) + " " + std::to_string(l.lon) +
           " " + std::to_string(l.accuracy) + " " + std::to_string(l.stamp));
    return ScopedAStatus::ok();
}

// std::to_string takes the int8_t as an int, so -128 is printed as a number and not as a
// character.
ScopedAStatus TestService::injectCause(int8_t cause) {
    record("injectCause " + std::to_string(cause));
    return ScopedAStatus::ok();
}

// Each switch prints as 1 or 0 with nothing between them: true, false, true, true gives 1011.
ScopedAStatus TestService::injectSwitches(bool motion, bool secondary, bool ads, bool support) {
    record("injectSwitches " + std::to_string(motion) + std::to_string(secondary) + std::to_string(ads) +
           std::to_string(support));
    return ScopedAStatus::ok();
}

ScopedAStatus TestService::injectSample(int8_t kind, int32_t value) {
    record("injectSample " + std::to_string(kind) + " " + std::to_string(value));
    return ScopedAStatus::ok();
}

ScopedAStatus TestService::injectScan(const std::vector<int64_t>& ids, const std::vector<int32_t>& levels,
                                      const std::vector<int32_t>& channels, int32_t count) {
    record("injectScan " + list(ids) + " " + list(levels) + " " + list(channels) + " " + std::to_string(count));
    return ScopedAStatus::ok();
}

// a and b are printed side by side without a space, so "7 01 -2 1" is first 7, a 0, b 1, second
// -2, c 1.
ScopedAStatus TestService::injectFlags(const at::Flags& f) {
    record("injectFlags " + std::to_string(f.first) + " " + std::to_string(f.a) + std::to_string(f.b) + " " +
           std::to_string(f.second) + " " + std::to_string(f.c));
    return ScopedAStatus::ok();
}

ScopedAStatus TestService::setRefLocation(const at::RefLocation& r) {
    const at::CellId& c = r.cellId;
    record("setRefLocation " + std::to_string(r.type) + " " + std::to_string(c.lead) + " " + std::to_string(c.mcc) +
           " " + std::to_string(c.mnc) + " " + std::to_string(c.cid) + " " + std::to_string(c.tac));
    return ScopedAStatus::ok();
}

ScopedAStatus TestService::sendStream(const std::vector<uint8_t>& data, int32_t length) {
    record("sendStream " + list(data) + " " + std::to_string(length));
    return ScopedAStatus::ok();
}

ScopedAStatus TestService::matchAll(const std::string& first, const std::string& second, const std::string& third,
                                    bool* _aidl_return) {
    // Recorded before the check below, so a call that ends in an exception leaves its line too.
    record("matchAll " + first + " " + second + " " + third);
    // Returns before the result is written.
    if (first == "throw") return ScopedAStatus::fromExceptionCodeWithMessage(EX_ILLEGAL_ARGUMENT, "asked to throw");
    *_aidl_return = first == second && second == third;
    return ScopedAStatus::ok();
}

ScopedAStatus TestService::getCallback(std::shared_ptr<at::ITestCallback>* _aidl_return) {
    // Recorded before the lock is taken, again so that the two mutexes are not nested.
    record("getCallback");
    std::lock_guard<std::mutex> lock(callbackMutex_);
    *_aidl_return = callback_;
    return ScopedAStatus::ok();
}

// Records nothing, so lines from earlier calls stay the latest. A value of 40 with a 16-unit label
// gives 56, and INT32_MAX with one unit wraps to INT32_MIN.
ScopedAStatus TestService::add(int32_t value, const std::string& label, int32_t* _aidl_return) {
    // Wraps rather than overflows: any value may arrive.
    *_aidl_return = static_cast<int32_t>(static_cast<uint32_t>(value) + static_cast<uint32_t>(utf16Units(label)));
    return ScopedAStatus::ok();
}

ScopedAStatus TestService::ping() {
    record("ping");
    std::shared_ptr<at::ITestCallback> callback;
    {
        // The copy is made under the lock but used after it. A callback that called setCallback or
        // getCallback would otherwise block on this mutex, and the copy keeps the object alive if
        // it is replaced meanwhile.
        std::lock_guard<std::mutex> lock(callbackMutex_);
        callback = callback_;
    }
    // The ping itself is already recorded when this exception is returned.
    if (!callback) return ScopedAStatus::fromExceptionCodeWithMessage(EX_ILLEGAL_STATE, "no callback");
    // Each step runs only if the one before it succeeded, and the first failure becomes the status
    // of ping.
    ScopedAStatus s = callback->onRequest();
    if (s.isOk()) s = callback->onValue(7);
    if (s.isOk()) s = callback->onPosition(1.5, -2.25, 100.0);
    return s;
}

ScopedAStatus TestService::lateAddition(int32_t value) {
    record("lateAddition " + std::to_string(value));
    return ScopedAStatus::ok();
}

// Writes the arguments after the word dump, so "-a" and "b" give "dump -a b" and a line feed. args
// is not touched when numArgs is 0, so it may then be null.
binder_status_t TestService::dump(int fd, const char** args, uint32_t numArgs) {
    std::string text = "dump";
    for (uint32_t i = 0; i < numArgs; ++i) text += std::string(" ") + args[i];
    text += "\n";
    return ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) ? STATUS_OK : -errno;
}

ScopedAStatus ShapesCallback::onValues(const std::vector<nt::Value>& v) {
    std::string line = "onValues";
    for (const nt::Value& x : v) line += " " + valueText(x);
    record(line);
    return ScopedAStatus::ok();
}

ScopedAStatus ShapesCallback::onSamples(const std::vector<nt::Sample>& samples) {
    std::string line = "onSamples";
    for (const nt::Sample& s : samples) line += " " + sampleText(s);
    record(line);
    return ScopedAStatus::ok();
}

// Only text10 goes into the record; the other fields can be checked through the echoed copy.
ScopedAStatus ShapesService::echoScalars(const nt::Scalars& scalars, nt::Scalars* _aidl_return) {
    record("echoScalars " + scalars.text10);
    *_aidl_return = scalars;
    return ScopedAStatus::ok();
}

ScopedAStatus ShapesService::echoValues(const std::vector<nt::Value>& values, std::vector<nt::Value>* _aidl_return) {
    std::string line = "echoValues";
    for (const nt::Value& x : values) line += " " + valueText(x);
    record(line);
    *_aidl_return = values;
    // The record above keeps the order of arrival while the reply is reversed, so a caller must
    // expect the last value first.
    std::reverse(_aidl_return->begin(), _aidl_return->end());
    return ScopedAStatus::ok();
}

ScopedAStatus ShapesService::start(const std::vector<nt::Sample>& samples, const std::optional<nt::Sample>& event) {
    std::string line = "start";
    for (const nt::Sample& s : samples) line += " " + sampleText(s);
    // An absent event is recorded as none. The event appears only here and is not passed to the
    // listener.
    record(line + " event " + (event ? sampleText(*event) : "none"));
    std::shared_ptr<nt::IShapesCallback> listener;
    {
        std::lock_guard<std::mutex> lock(listenerMutex_);
        // Copied out for the same reason as in ping. Without a listener the call succeeds, and
        // with one the listener's status is returned.
        listener = listener_;
    }
    return listener ? listener->onSamples(samples) : ScopedAStatus::ok();
}

ScopedAStatus ShapesService::modes(const std::vector<nt::Mode>& modes, std::vector<int32_t>* _aidl_return) {
    // The output is cleared first because values are appended to it, and anything already there
    // would end up in the reply and the record.
    _aidl_return->clear();
    for (nt::Mode m : modes) _aidl_return->push_back(static_cast<int32_t>(m));
    record("modes " + list(*_aidl_return));
    return ScopedAStatus::ok();
}

ScopedAStatus ShapesService::profile(float weight, float height, int32_t age, nt::Kind kind) {
    record("profile " + std::to_string(weight) + " " + std::to_string(height) + " " + std::to_string(age) + " " +
           std::to_string(static_cast<int>(kind)));
    return ScopedAStatus::ok();
}

ScopedAStatus ShapesService::setListener(const std::shared_ptr<nt::IShapesCallback>& listener) {
    {
        std::lock_guard<std::mutex> lock(listenerMutex_);
        listener_ = listener;
    }
    record(std::string("setListener ") + (listener ? "set" : "null"));
    return ScopedAStatus::ok();
}

ScopedAStatus ShapesService::getListener(std::shared_ptr<nt::IShapesCallback>* _aidl_return) {
    record("getListener");
    std::lock_guard<std::mutex> lock(listenerMutex_);
    *_aidl_return = listener_;
    return ScopedAStatus::ok();
}

ScopedAStatus ShapesService::configure(int32_t id, const std::vector<uint8_t>& data) {
    record("configure " + std::to_string(id) + " " + list(data));
    return ScopedAStatus::ok();
}

// Builds a fixed answer for each kind, so a test can call it directly and compare it with what
// describe sent. Only the choice and int1 depend on the kind.
nt::Capability ShapesService::capability(nt::Kind kind) {
    nt::Capability c;
    c.int1 = static_cast<int32_t>(kind);
    c.mode = nt::Mode::LOW_LATENCY;
    c.modes = {nt::Mode::BIG, nt::Mode::FREE};
    c.kinds = {nt::Kind::AAC, nt::Kind::SBC, nt::Kind::NONE};
    switch (kind) {
        case nt::Kind::SBC: {
            nt::Capability::Vendor v;
            v.int1 = 9;
            // A character outside ASCII, so its 16-bit value is not simply a 7-bit code.
            v.char2 = u'\u00e9';
            nt::Aggregation inner;
            inner.byte1 = -3;
            inner.int2 = 1 << 20;
            // The nested parcelable travels inside the extension holder and not as a typed field,
            // so a reader must ask the holder for an Aggregation. It has to be filled in before
            // this line.
            v.extension.setParcelable(inner);
            c.choice.set<nt::Capability::Choice::Tag::vendor>(std::move(v));
            break;
        }
        case nt::Kind::AAC: {
            nt::Aggregation a;
            a.int2 = 44;
            // One present and one absent element, which covers both forms of a nullable entry in a
            // list.
            c.choice.set<nt::Capability::Choice::Tag::aggregations>(
                std::vector<std::optional<nt::Aggregation>>{a, std::nullopt});
            break;
        }
        // Takes NONE and also any number without a name here, since an enum read from a parcel can
        // hold one.
        default: {
            nt::Scalars s;
            s.text10 = "plain";
            s.bytes8 = {1, 2, 3};
            c.choice.set<nt::Capability::Choice::Tag::scalars>(std::move(s));
            break;
        }
    }
    return c;
}

ScopedAStatus ShapesService::describe(nt::Kind kind, nt::Capability* _aidl_return) {
    record("describe " + std::to_string(static_cast<int>(kind)));
    *_aidl_return = capability(kind);
    return ScopedAStatus::ok();
}

// Records just the first number and the active tag, so two announcements with different contents
// under one tag leave the same line.
ScopedAStatus ShapesService::announce(const nt::Capability& capability) {
    record("announce " + std::to_string(capability.int1) + " tag " +
           std::to_string(static_cast<int>(capability.choice.getTag())));
    return ScopedAStatus::ok();
}

ScopedAStatus ShapesService::reopen(const ::ndk::ScopedFileDescriptor& fd, ::ndk::ScopedFileDescriptor* _aidl_return) {
    record("reopen");
    *_aidl_return = fd.dup();
    return ScopedAStatus::ok();
}

ScopedAStatus ShapesService::strongest(const std::vector<nt::Mode>& modes, nt::Mode* _aidl_return) {
    record("strongest " + std::to_string(modes.size()));
    // Must come first: on an empty vector max_element returns end, which may not be dereferenced.
    // The caller gets service-specific error 3 and the result is not written.
    if (modes.empty()) return ScopedAStatus::fromServiceSpecificErrorWithMessage(3, "no modes");
    *_aidl_return = *std::max_element(modes.begin(), modes.end());
    return ScopedAStatus::ok();
}

ScopedAStatus ShapesService::wrap(int32_t quantum, nt::Envelope<int8_t, nt::Kind>* _aidl_return) {
    record("wrap " + std::to_string(quantum));
    _aidl_return->quantum = quantum;
    _aidl_return->ints = {quantum, -quantum};
    // Widened to 64 bits before the shift, which would not fit in 32. A quantum of 3 gives
    // 25769803776.
    _aidl_return->flags = int64_t{quantum} << 33;
    return ScopedAStatus::ok();
}

}  // namespace ndktest
