/*
 * Pairs each call on a set of peers with the journal line its receiver should write, so that
 * sending and checking work from the same row. The sample functions supply the parcelable values
 * for both halves: the lambda sends the value and text() renders it for the expected line. Rows
 * depend on their order, because the first three fill p.ril, p.configuration and p.extra, which
 * later request rows dereference. The table is built on first use and then shared by its callers,
 * so a row must not keep state between runs.
 */
#include "calls.h"

namespace gnss_aidl {

// Gives each field a different value, so two swapped fields of one type change both the bytes and
// the text. The request writers in the call test repeat these numbers by hand; change them
// together.
QevNetworkLocation sampleLocation() {
    QevNetworkLocation l;
    l.flags = 0x1f;
    l.lat = 48.858370;
    l.lon = -2.294481;
    l.alt = 35.25;
    l.horAcc = 12.5f;
    l.altAcc = -0.75f;
    // 2^40 + 7 needs more than 32 bits: cut to an int it would arrive as 7. The LL suffix is
    // required, since shifting a plain int by 40 is undefined.
    l.int64Value = (1LL << 40) + 7;
    return l;
}

QevWlanCapability sampleWlanCapability() {
    QevWlanCapability c;
    c.meas = 1;
    c.wlanTypes = -2;
    // The low 32 bits of -2^36 are all zero, so a truncated copy would arrive as 0 rather than as
    // another plausible number.
    c.int64Value = -(1LL << 36);
    c.apTypes = 3;
    c.wlanApAD = 4;
    c.additionalWLANMeas = 0x7fffffff;
    return c;
}

// Mixes true and false on both sides of the byte `high`, so the booleans cannot all be read as one
// repeated value. The edge test decodes a hand-written frame and compares it with this object.
QevCommonIesCapability sampleCommonIes() {
    QevCommonIesCapability c;
    c.ipaddr = -7;
    c.ass = true;
    c.loc = false;
    c.rel = true;
    c.high = 9;
    c.seg = false;
    c.ref = true;
    c.sch = true;
    c.access = false;
    c.segLoc = true;
    return c;
}

// Fills the outer value and the cell identity nested in it. The edge tests also start from this
// value and check which fields a partial read leaves as they were.
QevAGnssRefLocation sampleRefLocation() {
    QevAGnssRefLocation r;
    r.type = 2;
    r.cellId.leadingByte = -1;
    r.cellId.mcc = -310;
    r.cellId.mnc = -26;
    r.cellId.lac = 4660;
    // 2^35 + 3 arrives as 3 if the field is ever narrowed to 32 bits.
    r.cellId.cid = (1LL << 35) + 3;
    r.cellId.tac = 77;
    r.cellId.pcid = 503;
    r.cellId.arfcn = 66486;
    return r;
}

namespace {

// Each row holds interface, method, transaction code, callback flag, the call and the expected
// journal line. Codes start again at 1 for each interface, so a code identifies a method only
// together with its interface name.
std::vector<Call> makeCalls() {
    // Rendered once for the expected lines; the lambdas capture nothing and build the same sample
    // again when they run.
    const std::string loc = text(sampleLocation()), wlan = text(sampleWlanCapability()),
                      ies = text(sampleCommonIes()), ref = text(sampleRefLocation());
    return {
        {"IQevGnss", "getExtensionAGnssRil", 1, false,
         [](Peers& p) { return p.gnss->getExtensionAGnssRil(&p.ril); }, "IQevGnss::getExtensionAGnssRil"},
        {"IQevGnss", "getExtensionGnssConfiguration", 2, false,
         [](Peers& p) { return p.gnss->getExtensionGnssConfiguration(&p.configuration); },
         "IQevGnss::getExtensionGnssConfiguration"},
        {"IQevGnss", "getExtensionExtra", 3, false,
         [](Peers& p) { return p.gnss->getExtensionExtra(&p.extra); }, "IQevGnss::getExtensionExtra"},
        {"IQevAGnssRil", "setCallback", 1, false, [](Peers& p) { return p.ril->setCallback(p.rilCallback); },
         "IQevAGnssRil::setCallback set"},
        {"IQevAGnssRil", "sendSuplNiMessage", 2, false,
         [](Peers& p) { return p.ril->sendSuplNiMessage(String16(u"SUPL \u00e9t\u00e9 \U0001F6F0"), -5); },
         "IQevAGnssRil::sendSuplNiMessage SUPL \xc3\xa9t\xc3\xa9 \xf0\x9f\x9b\xb0 -5"},
        {"IQevAGnssRil", "injectNlpInfo", 3, false,
         [](Peers& p) { return p.ril->injectNlpInfo(sampleLocation()); },
         "IQevAGnssRil::injectNlpInfo " + loc},
        {"IQevAGnssRil", "injectNlpError", 4, false, [](Peers& p) { return p.ril->injectNlpError(-128); },
         "IQevAGnssRil::injectNlpError -128"},
        {"IQevAGnssRil", "injectUbpCapability", 5, false,
         [](Peers& p) { return p.ril->injectUbpCapability(true, false, false, true); },
         "IQevAGnssRil::injectUbpCapability 1 0 0 1"},
        {"IQevAGnssRil", "injectUbpInfo", 6, false,
         [](Peers& p) { return p.ril->injectUbpInfo(127, -70000); },
         "IQevAGnssRil::injectUbpInfo 127 -70000"},
        {"IQevAGnssRil", "injectUbpError", 7, false, [](Peers& p) { return p.ril->injectUbpError(5); },
         "IQevAGnssRil::injectUbpError 5"},
        {"IQevAGnssRil", "injectWlanCapability", 8, false,
         [](Peers& p) { return p.ril->injectWlanCapability(sampleWlanCapability()); },
         "IQevAGnssRil::injectWlanCapability " + wlan},
        {"IQevAGnssRil", "injectWlanInfo", 9, false,
         [](Peers& p) {
             // The first element fills 48 bits and the second is negative, so both width and sign
             // of the 64-bit list are exercised. The last argument is 3 although each list has two
             // elements: it is an argument of its own, not derived from a list's length.
             return p.ril->injectWlanInfo({0x0000a4b1c2d3e4f5LL, -1}, {-60, -92}, {6, 149}, 3);
         },
         "IQevAGnssRil::injectWlanInfo [181083384833269,-1] [-60,-92] [6,149] 3"},
        {"IQevAGnssRil", "injectWlanError", 10, false, [](Peers& p) { return p.ril->injectWlanError(-1); },
         "IQevAGnssRil::injectWlanError -1"},
        {"IQevAGnssRil", "injectLppeCommonIesCapability", 11, false,
         [](Peers& p) { return p.ril->injectLppeCommonIesCapability(sampleCommonIes()); },
         "IQevAGnssRil::injectLppeCommonIesCapability " + ies},
        {"IQevAGnssRil", "setRefLocation", 12, false,
         [](Peers& p) { return p.ril->setRefLocation(sampleRefLocation()); },
         "IQevAGnssRil::setRefLocation " + ref},
        {"IQevAGnssRil", "enableQevAGnssRilCallback", 13, false,
         [](Peers& p) { return p.ril->enableQevAGnssRilCallback(false); },
         "IQevAGnssRil::enableQevAGnssRilCallback 0"},
        {"IQevAGnssRil", "sendSuplNiStream", 14, false,
         [](Peers& p) {
             // The leading 0 must not end the data, and 0x80 and 0xff must show as 128 and 255,
             // not as negative numbers.
             return p.ril->sendSuplNiStream({0, 0x80, 0xff, 1, 2}, 5);
         },
         "IQevAGnssRil::sendSuplNiStream [0,128,255,1,2] 5"},
        {"IQevAGnssRil", "injectCivicAddresses", 15, false,
         [](Peers& p) {
             // Starts as false, so that only a reply carrying true can change it. The number at
             // the end of each string gives its position among the eleven, which makes a swapped
             // pair visible.
             bool answer = false;
             Status s =
                 p.ril->injectCivicAddresses(String16("c1"), String16("s2"), String16("co3"), String16("ci4"),
                                             String16("d5"), String16("st6"), String16("n7"), String16("b8"),
                                             String16("f9"), String16("r10"), String16("p11"), &answer);
             // An ok status alone does not show that the out parameter came back. Turning a false
             // answer into an exception lets callers check every row the same way, by isOk().
             if (s.isOk() && !answer)
                 return Status::fromExceptionCode(Status::EX_ILLEGAL_STATE, "answer lost");
             return s;
         },
         "IQevAGnssRil::injectCivicAddresses c1|s2|co3|ci4|d5|st6|n7|b8|f9|r10|p11"},
        {"IQevGnssConfiguration", "setExtensionConfiguration", 1, false,
         [](Peers& p) {
             // The newline inside the string has to arrive as it is; the expected line contains it
             // too.
             return p.configuration->setExtensionConfiguration(String16("LPP_PROFILE=2\nNMEA=1"));
         },
         "IQevGnssConfiguration::setExtensionConfiguration LPP_PROFILE=2\nNMEA=1"},
        {"IQevGnssExtra", "setCallback", 1, false,
         [](Peers& p) { return p.extra->setCallback(p.extraCallback); }, "IQevGnssExtra::setCallback set"},
        {"IQevAGnssRilCallback", "requestLppeCommonIesCapabilityCb", 1, true,
         [](Peers& p) { return p.rilCallback->requestLppeCommonIesCapabilityCb(); },
         "IQevAGnssRilCallback::requestLppeCommonIesCapabilityCb"},
        {"IQevAGnssRilCallback", "requestNetworkLocationCb", 2, true,
         [](Peers& p) { return p.rilCallback->requestNetworkLocationCb(-3); },
         "IQevAGnssRilCallback::requestNetworkLocationCb -3"},
        {"IQevAGnssRilCallback", "requestUbpCapabilityCb", 3, true,
         [](Peers& p) { return p.rilCallback->requestUbpCapabilityCb(); },
         "IQevAGnssRilCallback::requestUbpCapabilityCb"},
        {"IQevAGnssRilCallback", "requestUbpInfoCb", 4, true,
         [](Peers& p) { return p.rilCallback->requestUbpInfoCb(0x7fffffff); },
         "IQevAGnssRilCallback::requestUbpInfoCb 2147483647"},
        {"IQevAGnssRilCallback", "requestWifiCapabilityCb", 5, true,
         [](Peers& p) { return p.rilCallback->requestWifiCapabilityCb(); },
         "IQevAGnssRilCallback::requestWifiCapabilityCb"},
        {"IQevAGnssRilCallback", "requestWifiScanCb", 6, true,
         [](Peers& p) { return p.rilCallback->requestWifiScanCb(1); },
         "IQevAGnssRilCallback::requestWifiScanCb 1"},
        {"IQevAGnssRilCallback", "requestRefLocationCb", 7, true,
         [](Peers& p) { return p.rilCallback->requestRefLocationCb(); },
         "IQevAGnssRilCallback::requestRefLocationCb"},
        {"IQevAGnssRilCallback", "getAddressCb", 8, true,
         [](Peers& p) { return p.rilCallback->getAddressCb(-33.8688, 151.2093, -0.5); },
         "IQevAGnssRilCallback::getAddressCb " + text(-33.8688) + " " + text(151.2093) + " " + text(-0.5)},
        {"IQevGnssExtraCallback", "serviceAssertMessageCb", 1, true,
         [](Peers& p) {
             return p.extraCallback->serviceAssertMessageCb(String16("assert: baseband watchdog"));
         },
         "IQevGnssExtraCallback::serviceAssertMessageCb assert: baseband watchdog"},
    };
}

}  // namespace

const std::vector<Call>& calls() {
    // Initialised once, even with concurrent first callers. The vector is never deleted, so the
    // returned reference stays valid until the process ends and no destructor runs at exit.
    static const std::vector<Call>* table = new std::vector<Call>(makeCalls());
    return *table;
}

}  // namespace gnss_aidl
