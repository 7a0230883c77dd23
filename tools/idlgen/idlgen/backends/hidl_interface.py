"""Interface units of the HIDL C++ backend: per interface I (short name N) of package P the
headers I.h, BpHwN.h, BnHwN.h, BsN.h, IHwN.h and one source NAll.cpp holding the interface's
statics and defaults, the proxy, the stub, the pass-through wrapper and the load-time factory
registration.
"""

HIDL = "::android::hardware"
BASE = "::android::hidl::base::V1_0"


def arg_type(t):
    if t.kind in ("scalar", "enum"):
        return t.cpp
    return f"const {t.cpp}&"


def params(m, cb=True):
    out = [f"{arg_type(t)} {n}" for n, t in m.args]
    if cb and m.shape == "callback":
        out.append(f"{m.name}_cb _hidl_cb")
    return ", ".join(out)


def arg_names(m, cb=True):
    out = [n for n, _ in m.args]
    if cb and m.shape == "callback":
        out.append("_hidl_cb")
    return ", ".join(out)


def ret_type(m):
    return f"{HIDL}::Return<{m.results[0][1].cpp}>" if m.shape == "scalar" else f"{HIDL}::Return<void>"


def uses_of(iface):
    """Packages and interfaces the unit refers to (for includes)."""
    pkgs, ifaces = set(), set()

    def visit(t):
        if t.kind == "interface":
            ifaces.add(t.iface)
        elif t.kind in ("vec", "array"):
            visit(t.elem)
        elif t.package is not None:
            pkgs.add(t.package)

    for _, m in iface.all_methods():
        for _, t in m.args + m.results:
            visit(t)
    return pkgs, ifaces


def interface_header(iface):
    pkg = iface.package
    pkgs, ifaces = uses_of(iface)
    parent = iface.parent.cpp if iface.parent else f"{BASE}::IBase"
    inc = [f"#include <{p.include_dir}/types.h>" for p in sorted(pkgs, key=lambda p: p.fqname)]
    if iface.parent:
        inc.append(f"#include <{iface.parent.package.include_dir}/{iface.parent.name}.h>")
    # Interfaces used as arguments or results (two interfaces may not use each other).
    inc += [f"#include <{i.package.include_dir}/{i.name}.h>"
            for i in sorted(ifaces, key=lambda i: i.descriptor) if i is not iface]
    fwd = []
    lines = [GENERATED, "#pragma once", "", "#include <functional>", "#include <string>", "",
             "#include <android/hidl/base/1.0/IBase.h>",
             "#include <android/hidl/manager/1.0/IServiceNotification.h>",
             "#include <fmq/MQDescriptor.h>", "#include <hidl/HidlSupport.h>", "#include <hidl/Status.h>",
             *inc, "", *fwd, "",
             f"namespace {pkg.namespace[2:]} {{", "",
             f"struct {iface.name} : public {parent} {{",
             "    static const char* descriptor;", "",
             "    bool isRemote() const override { return false; }", ""]
    for m in iface.methods:
        if m.shape == "callback":
            res = ", ".join(f"{arg_type(t)} {n}" for n, t in m.results)
            lines.append(f"    using {m.name}_cb = std::function<void({res})>;")
        lines.append(f"    virtual {ret_type(m)} {m.name}({params(m)}) = 0;")
        lines.append("")
    lines += ["    // Base operations: this interface's identity.",
              "    ::android::hardware::Return<void> interfaceChain(interfaceChain_cb _hidl_cb) override;",
              "    ::android::hardware::Return<void> interfaceDescriptor(interfaceDescriptor_cb _hidl_cb) override;",
              "    ::android::hardware::Return<void> getHashChain(getHashChain_cb _hidl_cb) override;", ""]
    lines += [f"    static ::android::hardware::Return<::android::sp<{iface.name}>> castFrom(const ::android::sp<{iface.name}>& parent, bool emitError = false);"]
    for anc in iface.chain()[1:]:
        lines += [f"    static ::android::hardware::Return<::android::sp<{iface.name}>> castFrom(const ::android::sp<{anc.cpp}>& parent, bool emitError = false);"]
    lines += [f"    static ::android::hardware::Return<::android::sp<{iface.name}>> castFrom(const ::android::sp<{BASE}::IBase>& parent, bool emitError = false);",
              f"    static ::android::sp<{iface.name}> tryGetService(const std::string& serviceName = \"default\", bool getStub = false);",
              f"    static ::android::sp<{iface.name}> tryGetService(const char* serviceName, bool getStub = false) {{ return tryGetService(std::string(serviceName), getStub); }}",
              f"    static ::android::sp<{iface.name}> getService(const std::string& serviceName = \"default\", bool getStub = false);",
              f"    static ::android::sp<{iface.name}> getService(const char* serviceName, bool getStub = false) {{ return getService(std::string(serviceName), getStub); }}",
              "    __attribute__((warn_unused_result)) ::android::status_t registerAsService(const std::string& serviceName = \"default\");",
              "    static bool registerForNotifications(const std::string& serviceName,",
              "                                         const ::android::sp<::android::hidl::manager::V1_0::IServiceNotification>& notification);",
              "};", "", f"}}  // namespace {pkg.namespace[2:]}", ""]
    return lines


BASE_OPS = [
    # name, parameters, arguments, result type
    ("interfaceChain", "interfaceChain_cb _hidl_cb", "_hidl_cb", "void"),
    ("debug", "const ::android::hardware::hidl_handle& fd, const ::android::hardware::hidl_vec<::android::hardware::hidl_string>& options", "fd, options", "void"),
    ("interfaceDescriptor", "interfaceDescriptor_cb _hidl_cb", "_hidl_cb", "void"),
    ("getHashChain", "getHashChain_cb _hidl_cb", "_hidl_cb", "void"),
    ("setHALInstrumentation", "", "", "void"),
    ("linkToDeath", "const ::android::sp<::android::hardware::hidl_death_recipient>& recipient, uint64_t cookie", "recipient, cookie", "bool"),
    ("ping", "", "", "void"),
    ("getDebugInfo", "getDebugInfo_cb _hidl_cb", "_hidl_cb", "void"),
    ("notifySyspropsChanged", "", "", "void"),
    ("unlinkToDeath", "const ::android::sp<::android::hardware::hidl_death_recipient>& recipient", "recipient", "bool"),
]


def method_decls(iface):
    lines = []
    for _, m in iface.all_methods():
        lines.append(f"    {ret_type(m)} {m.name}({params(m)}) override;")
    for name, ps, _, r in BASE_OPS:
        lines.append(f"    ::android::hardware::Return<{r}> {name}({ps}) override;")
    return lines


GENERATED = "// Generated by tools/idlgen from the package's definition files. Do not edit."


def class_header(iface, includes, body):
    """A header of one class of the unit: its includes, then `body` in the package namespace."""
    ns = iface.package.namespace[2:]
    return [GENERATED, "#pragma once", "", f"#include <{iface.package.include_dir}/{iface.name}.h>",
            *includes, "", f"namespace {ns} {{", "", *body, "", f"}}  // namespace {ns}", ""]


def proxy_header(iface):
    N = iface.short
    includes = ["#include <android/hidl/base/1.0/BpHwBase.h>", "#include <hidl/HidlBinderSupport.h>",
                "#include <hidl/HidlInstrumentor.h>", "#include <hwbinder/IInterface.h>"]
    lines = [f"struct BpHw{N} : public ::android::hardware::BpInterface<{iface.name}>, public ::android::hardware::details::HidlInstrumentor {{",
             f"    explicit BpHw{N}(const ::android::sp<::android::hardware::IBinder>& _hidl_impl);",
             f"    using Pure = {iface.name};",
             "    bool isRemote() const override { return true; }", ""]
    for m in iface.methods:
        ps = ", ".join(x for x in ["::android::hardware::IInterface* _hidl_this",
                                   "::android::hardware::details::HidlInstrumentor* _hidl_this_instrumentor",
                                   params(m)] if x)
        lines.append(f"    static {ret_type(m)} _hidl_{m.name}({ps});")
    lines += [""] + method_decls(iface)
    lines += ["", "protected:", "    void onLastStrongRef(const void* id) override;", "",
              "private:", "    ::android::hardware::details::DeathLinks _hidl_mDeathLinks;", "};"]
    return class_header(iface, includes, lines)


def stub_header(iface):
    N = iface.short
    lines = [f"struct BnHw{N} : public {BASE}::BnHwBase {{",
             f"    explicit BnHw{N}(const ::android::sp<{iface.name}>& _hidl_impl);",
             f"    explicit BnHw{N}(const ::android::sp<{iface.name}>& _hidl_impl, const std::string& HidlInstrumentor_package, const std::string& HidlInstrumentor_interface);",
             f"    ~BnHw{N}() override;", "",
             "    ::android::status_t onTransact(uint32_t _hidl_code, const ::android::hardware::Parcel& _hidl_data,",
             "                                   ::android::hardware::Parcel* _hidl_reply, uint32_t _hidl_flags = 0,",
             "                                   TransactCallback _hidl_cb = nullptr) override;", "",
             f"    using Pure = {iface.name};",
             f"    ::android::sp<{iface.name}> getImpl() {{ return _hidl_mImpl; }}", ""]
    for m in iface.methods:
        lines.append(f"    static ::android::status_t _hidl_{m.name}({BASE}::BnHwBase* _hidl_this, const ::android::hardware::Parcel& _hidl_data, ::android::hardware::Parcel* _hidl_reply, TransactCallback _hidl_cb);")
    lines += ["", "    ::android::hardware::Return<void> ping();",
              f"    ::android::hardware::Return<void> getDebugInfo({BASE}::IBase::getDebugInfo_cb _hidl_cb);", "",
              "private:", f"    ::android::sp<{iface.name}> _hidl_mImpl;", "};"]
    return class_header(iface, ["#include <android/hidl/base/1.0/BnHwBase.h>"], lines)


def passthrough_header(iface):
    N = iface.short
    lines = [f"struct Bs{N} : {iface.name}, ::android::hardware::details::HidlInstrumentor {{",
             f"    explicit Bs{N}(const ::android::sp<{iface.name}> impl);",
             f"    using Pure = {iface.name};",
             "    ::android::hardware::Return<void> addOnewayTask(std::function<void(void)> task);", ""]
    lines += method_decls(iface)
    lines += ["", "private:", f"    const ::android::sp<{iface.name}> mImpl;",
              "    ::android::hardware::details::TaskRunner mOnewayQueue;", "};"]
    return class_header(iface, ["#include <hidl/HidlInstrumentor.h>", "#include <hidl/TaskRunner.h>"], lines)


def hw_header(iface):
    pkg, N = iface.package, iface.short
    return [GENERATED, "#pragma once", "",
            f"#include <{pkg.include_dir}/BnHw{N}.h>",
            f"#include <{pkg.include_dir}/BpHw{N}.h>", ""]
