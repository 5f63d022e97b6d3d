// The registration of the contract and the two registries it fills.
#include <gtest/gtest.h>

#include <string>
#include <typeindex>

#include "korvane/SOAP_Velmora.h"
#include "service/soap/HTTPRIO.h"
#include "service/soap/Registry.h"

namespace {

using korvane::soap::TInvokableClassRegistry;
using korvane::soap::TRemotableTypeRegistry;

// Checks what registering the SendSoap contract leaves in the two process-wide registries, and
// that the operation table agrees with its enum and its name lookup. One registry maps the
// contract's IID to its namespace, action rule and style; the other lists type entries, which this
// helper counts per C++ type. As the registries are shared by all tests in the process, the test
// that adds entries uses types of its own. The last test shows a proxy binding a contract by its
// IID.
int EntriesFor(std::type_index type) {
    int n = 0;
    // The comparison adds 1 for a match and 0 otherwise.
    for (const auto& e : TRemotableTypeRegistry::Instance().Entries()) n += e.type == type;
    return n;
}

TEST(Registration, RecordsNamespaceActionRuleAndDocumentStyle) {
    NS_send::RegisterSendSoapTypes();  // already ran at start-up; again does nothing
    const auto* entry = TInvokableClassRegistry::Instance().Find(NS_send::SendSoapIID);
    ASSERT_NE(entry, nullptr);
    // Compares addresses: the entry must point at the one contract table, not at a copy of it.
    EXPECT_EQ(entry->info, &NS_send::SendSoapInfo());
    EXPECT_EQ(entry->nameSpace, NS_send::ServiceNamespace);
    EXPECT_TRUE(entry->documentStyle);
    EXPECT_EQ(entry->returnNames, "Result;Return");
    // The action is the namespace, a slash and the operation's name.
    EXPECT_EQ(entry->SoapActionFor("SendText"),
              std::string(NS_send::ServiceNamespace) + "/SendText");
    EXPECT_EQ(entry->SoapActionFor("QueryBalance"),
              std::string(NS_send::ServiceNamespace) + "/QueryBalance");
}

TEST(Registration, StringArrayStandsTwiceUnderItsTwoNames) {
    // Registering twice more must not add entries, or the count of two below would grow.
    NS_send::RegisterSendSoapTypes();
    NS_send::RegisterSendSoapTypes();
    std::vector<korvane::soap::RemotableTypeEntry> found;
    for (const auto& e : TRemotableTypeRegistry::Instance().Entries()) {
        if (e.type == typeid(korvane::TStringDynArray)) found.push_back(e);
    }
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].nameSpace, NS_send::ServiceNamespace);
    EXPECT_EQ(found[0].internalName, "ArrayOfString");
    EXPECT_EQ(found[0].externalName, "ArrayOfString");
    // The second entry differs in namespace and internal name but has the same external name, so
    // the internal name is what tells the two entries apart.
    EXPECT_EQ(found[1].nameSpace, std::string(NS_send::ServiceNamespace) + "/encodedTypes");
    EXPECT_EQ(found[1].internalName, "ArrayOfString2");
    EXPECT_EQ(found[1].externalName, "ArrayOfString");
    // With two entries for one type, FindFirst gives the one registered first, so the order of
    // registration matters.
    EXPECT_EQ(
        TRemotableTypeRegistry::Instance().FindFirst(typeid(korvane::TStringDynArray))->nameSpace,
        NS_send::ServiceNamespace);
}

// Empty types that serve only as registry keys, so entries of the real contract cannot disturb the
// counts.
struct OnlyInThisTest {};
struct AlsoOnlyInThisTest {};

TEST(RemotableTypeRegistry, SameTypeSameInternalNameIsKeptOnce) {
    auto& registry = TRemotableTypeRegistry::Instance();
    registry.RegisterXSClass(typeid(OnlyInThisTest), "urn:a", "Thing");
    // Type and internal name together form the key. This call repeats both, so its new namespace
    // and external name are dropped and the first entry stands. That entry was given no external
    // name and uses its internal one, "Thing".
    registry.RegisterXSClass(typeid(OnlyInThisTest), "urn:b", "Thing", "Other");
    EXPECT_EQ(EntriesFor(typeid(OnlyInThisTest)), 1);
    EXPECT_EQ(registry.FindFirst(typeid(OnlyInThisTest))->nameSpace, "urn:a");
    EXPECT_EQ(registry.FindFirst(typeid(OnlyInThisTest))->externalName, "Thing");

    // A new internal name adds a second entry for the same type, even though its external name is
    // already in use.
    registry.RegisterXSClass(typeid(OnlyInThisTest), "urn:a", "Thing2", "Thing");
    EXPECT_EQ(EntriesFor(typeid(OnlyInThisTest)), 2);
    // Another type may take the same namespace and internal name without clashing.
    registry.RegisterXSClass(typeid(AlsoOnlyInThisTest), "urn:a", "Thing");
    EXPECT_EQ(EntriesFor(typeid(AlsoOnlyInThisTest)), 1);
}

TEST(Contract, TableHoldsTwentySevenOperationsInDeclarationOrder) {
    const auto& info = NS_send::SendSoapInfo();
    EXPECT_EQ(info.name, "SendSoap");
    EXPECT_EQ(info.iid, "{4245579B-FFA4-9F59-96AA-6AEB21A712B5}");
    const char* const order[] = {"SendSimpleSMS2",
                                 "SendSimpleSMS3",
                                 "SendSimpleSMS4",
                                 "SendSimpleSMS",
                                 "SendText",
                                 "SendText2",
                                 "Korvane",
                                 "Korvane2",
                                 "Velmo",
                                 "SendBinURL",
                                 "SendBinData",
                                 "SendBinData2",
                                 "SendUDH",
                                 "WapPush",
                                 "SendMMS",
                                 "QueryBalance",
                                 "QueryBalance2",
                                 "RecivedSMS2",
                                 "RecivedSMS",
                                 "GetRecivedSMS2",
                                 "GetRecivedSMS",
                                 "GetNewRecivedSMS2",
                                 "GetNewRecivedSMS",
                                 "GetJobs",
                                 "GetJobs1",
                                 "GetGetJobsWithStatusResult",
                                 "StornoOpenJob"};
    // Fatal on a mismatch, because the loop below indexes the table by positions of this list.
    ASSERT_EQ(info.operations.size(), std::size(order));
    for (std::size_t i = 0; i < std::size(order); ++i) {
        EXPECT_EQ(info.operations[i].name, order[i]) << "position " << i + 1;
        // The enum value is used as the index into the table, so an operation added or moved in
        // one must be added or moved in the other. Comparing addresses shows that both lookups
        // reach the same element.
        EXPECT_EQ(&NS_send::OperationOf(static_cast<NS_send::SendSoapOperation>(i)),
                  &info.operations[i]);
        EXPECT_EQ(info.FindOperation(order[i]), &info.operations[i]);
    }
    EXPECT_EQ(info.FindOperation("sendtext"), nullptr) << "names are matched with case";
}

TEST(Proxy, ProvidesOnlyRegisteredDocumentStyleContracts) {
    auto proxy = korvane::soap::THTTPRIO::Create();
    // An unknown IID is reported by false, not by an exception, and the same proxy can still be
    // bound afterwards.
    EXPECT_FALSE(proxy->BindContract("{00000000-0000-0000-0000-000000000000}"));
    EXPECT_TRUE(proxy->BindContract(NS_send::SendSoapIID));
}

}  // namespace
