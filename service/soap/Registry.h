// The two process-wide registries a contract's registration fills at start-up.
// The invokable-interface registry (namespace, SOAP action rule, invoke
// options, result names) is what a proxy binds to and reads on every call.
// The remotable-type registry records the XML names of the non-scalar
// parameter types as registered; a document-style request carries no type
// names, so nothing on the road of a call reads it, only checks of the
// registration do. Both are filled once, before the first proxy exists, and
// only read afterwards; no locks are taken, so registration must be finished
// before a second thread uses a proxy.
#pragma once

#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include "korvane/Invokable.h"

namespace korvane::soap {

enum class InvokeOption { DocumentStyle };

struct InvokableInterfaceEntry {
    const InterfaceInfo* info = nullptr;
    std::string nameSpace;
    std::string soapActionTemplate;  // holds "%operationName%"
    std::string returnNames;         // ";"-separated result element names
    bool documentStyle = false;

    // The SOAP action of an operation: the template with the placeholder
    // replaced by the operation's name.
    std::string SoapActionFor(std::string_view operationName) const;
};

class TInvokableClassRegistry {
  public:
    static TInvokableClassRegistry& Instance();

    void RegisterInterface(const InterfaceInfo& info, std::string nameSpace);
    void RegisterDefaultSOAPAction(std::string_view iid, std::string actionTemplate);
    void RegisterInvokeOptions(std::string_view iid, InvokeOption option);

    // The entry for an interface identifier, or nullptr when none is registered.
    const InvokableInterfaceEntry* Find(std::string_view iid) const noexcept;

  private:
    InvokableInterfaceEntry& Require(std::string_view iid);
    std::vector<InvokableInterfaceEntry> entries_;
};

struct RemotableTypeEntry {
    std::type_index type;
    std::string nameSpace;
    std::string internalName;
    std::string externalName;
};

class TRemotableTypeRegistry {
  public:
    static TRemotableTypeRegistry& Instance();

    // Appends an entry unless one for the same type with the same internal name
    // is there already. An empty internal name means the external one.
    void RegisterXSClass(std::type_index type, std::string nameSpace, std::string internalName,
                         std::string externalName = {});

    const std::vector<RemotableTypeEntry>& Entries() const noexcept { return entries_; }
    // The first entry for a type, or nullptr.
    const RemotableTypeEntry* FindFirst(std::type_index type) const noexcept;

  private:
    std::vector<RemotableTypeEntry> entries_;
};

}  // namespace korvane::soap
