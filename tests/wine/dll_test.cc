// Fennrow.dll from outside, as a host and the registration tool see it:
// exports, imports, resources, the type library, and the class objects
// with the counts that decide whether the DLL may be unloaded.

#include <windows.h>
#include <oaidl.h>
#include <olectl.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "addin/com/bstr.h"
#include "addin/com/com_ptr.h"
#include "addin/com/extensibility.h"
#include "platform/win32/unique_handle.h"
#include "tests/wine/fennrow_dll.h"

namespace fennrow::testing {
namespace {

using addin::com::bstr;
using addin::com::com_ptr;
using addin::com::IDTExtensibility2;

// The length comes from the BSTR itself rather than from a terminator, so embedded null characters
// survive. A null BSTR counts as an empty string in COM and gives L"".
std::wstring Text(BSTR text) { return text == nullptr ? L"" : std::wstring(text, SysStringLen(text)); }

// -------- exports and imports

TEST(FennrowDllFile, ExportsTheFiveEntriesByNameAndOrdinal) {
  FennrowDll dll;
  const struct {
    const char* name;
    WORD ordinal;
  } kExports[] = {{"DllCanUnloadNow", 1},
                  {"DllGetClassObject", 2},
                  {"DllRegisterServer", 3},
                  {"DllUnregisterServer", 4},
                  {"DllInstall", 5}};
  for (const auto& entry : kExports) {
    FARPROC by_name = GetProcAddress(dll.module(), entry.name);
    // MAKEINTRESOURCEA puts the number into the low word of the name pointer, which GetProcAddress
    // takes as a lookup by ordinal.
    FARPROC by_ordinal = GetProcAddress(dll.module(), MAKEINTRESOURCEA(entry.ordinal));
    EXPECT_NE(by_name, nullptr) << entry.name;
    EXPECT_EQ(by_name, by_ordinal) << entry.name;
  }
  // Ordinal 5 is the last, so 6 must find nothing. The decorated stdcall name must not be exported
  // either, because hosts ask for the plain one.
  EXPECT_EQ(GetProcAddress(dll.module(), MAKEINTRESOURCEA(6)), nullptr);
  EXPECT_EQ(GetProcAddress(dll.module(), "DllCanUnloadNow@0"), nullptr);
}

// The machine of this build's Fennrow.dll, and the platform its type
// library is for: a host loads only a DLL of its own bitness.
#ifdef _WIN64
constexpr WORD kMachine = IMAGE_FILE_MACHINE_AMD64;
constexpr SYSKIND kSysKind = SYS_WIN64;
#else
constexpr WORD kMachine = IMAGE_FILE_MACHINE_I386;
constexpr SYSKIND kSysKind = SYS_WIN32;
#endif

// The DLL runs on a bare Windows: it imports from system DLLs only, none of
// the compiler's run-time DLLs (libstdc++, libgcc, winpthread).
TEST(FennrowDllFile, ImportsOnlySystemDlls) {
  FennrowDll dll;
  // A module handle is the address of the loaded image, so the headers are read in place and each
  // relative address is simply added to `base`.
  const auto* base = reinterpret_cast<const BYTE*>(dll.module());
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  // This has to hold before the data directory is read: IMAGE_NT_HEADERS has the layout of the
  // test's own bitness, and the directory sits at another offset in the other one.
  ASSERT_EQ(nt->FileHeader.Machine, kMachine);
  const IMAGE_DATA_DIRECTORY& directory =
      nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  ASSERT_NE(directory.VirtualAddress, 0u);
  const std::vector<std::string> kSystem = {"kernel32.dll", "user32.dll", "gdi32.dll",
                                            "advapi32.dll", "ole32.dll",  "oleaut32.dll",
                                            "msvcrt.dll",   "comctl32.dll", "shell32.dll"};
  std::vector<std::string> imported;
  // The import table ends with an empty descriptor, so a zero Name stops the walk.
  for (const auto* entry =
           reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + directory.VirtualAddress);
       entry->Name != 0; ++entry) {
    std::string name = reinterpret_cast<const char*>(base + entry->Name);
    // Windows ignores the case of DLL names, so both sides are compared in lower case. The cast to
    // unsigned char keeps tolower defined for bytes above 127.
    for (char& c : name) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    imported.push_back(name);
    EXPECT_NE(std::find(kSystem.begin(), kSystem.end(), name), kSystem.end()) << name;
  }
  // A walk that found no entries would pass the loop above; it fails here.
  EXPECT_NE(std::find(imported.begin(), imported.end(), "oleaut32.dll"), imported.end());
}

// -------- resources

TEST(FennrowDllResources, HoldTheIidsTheTypeLibraryAndTheIcon) {
  FennrowDll dll;
  const struct {
    const wchar_t* type;
    const wchar_t* iid;
  } kResources[] = {{L"_IID_CONNECT", kIidConnect},
                    {L"_IID_FRMOFFICEADDIN", kIidFrmOfficeAddIn},
                    {L"_IID_FRMABOUT", kIidFrmAbout},
                    {L"_IID_FRMOPTION", kIidFrmOption}};
  for (const auto& entry : kResources) {
    HRSRC found = FindResourceExW(dll.module(), entry.type, MAKEINTRESOURCEW(1),
                                  MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL));
    ASSERT_NE(found, nullptr) << entry.type;
    // The 20 bytes are a 4-byte length, which must hold 16, followed by the 16 bytes of the GUID.
    // The size is asserted first so that the copies below stay inside the resource.
    ASSERT_EQ(SizeofResource(dll.module(), found), 20u) << entry.type;
    const auto* data = static_cast<const BYTE*>(LockResource(LoadResource(dll.module(), found)));
    DWORD length = 0;
    std::memcpy(&length, data, 4);
    EXPECT_EQ(length, 16u) << entry.type;
    GUID iid{};
    std::memcpy(&iid, data + 4, 16);
    EXPECT_TRUE(IsEqualGUID(iid, GuidFromText(entry.iid))) << entry.type;
  }
  EXPECT_NE(FindResourceExW(dll.module(), L"TYPELIB", MAKEINTRESOURCEW(1),
                            MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL)),
            nullptr);
  // Loaded without LR_SHARED, the icon belongs to the caller, hence the owning handle.
  const platform::win32::unique_hicon icon(static_cast<HICON>(
      LoadImageW(dll.module(), MAKEINTRESOURCEW(1), IMAGE_ICON, 32, 32, LR_DEFAULTCOLOR)));
  EXPECT_TRUE(icon) << "no icon 1";
}

// One node of a version resource: key, text or binary value, children.
struct VersionNode {
  std::wstring key;
  // Filled only when the node's type word is 1. Null characters are dropped, so an empty value and
  // a lone terminator look the same here.
  std::wstring text;
  // Filled for any other type word, with the value's bytes as stored.
  std::vector<BYTE> binary;
  std::vector<VersionNode> children;
};

// Rounds up to a multiple of four: 38 becomes 40, and 40 stays 40. It is applied to offsets from
// the start of the block, which is what version nodes are aligned to.
size_t Align4(size_t offset) { return (offset + 3) & ~size_t{3}; }

// Reads the node at `offset` and, by recursion, its children, and stores in `end` the offset just
// past the node, without padding. The lengths in the block steer every step, so `block` must be a
// well-formed version resource.
VersionNode ParseVersionNode(const BYTE* block, size_t offset, size_t* end) {
  WORD length = 0, value_length = 0, type = 0;
  std::memcpy(&length, block + offset, 2);
  std::memcpy(&value_length, block + offset + 2, 2);
  std::memcpy(&type, block + offset + 4, 2);
  VersionNode node;
  // The key follows the three header words. For the root, "VS_VERSION_INFO" and its terminator
  // take 32 bytes, so `at` goes from 6 to 38 and is then aligned to 40, where the fixed
  // information starts.
  size_t at = offset + 6;
  for (;;) {
    wchar_t c = 0;
    std::memcpy(&c, block + at, 2);
    at += 2;
    if (c == 0) break;
    node.key += c;
  }
  at = Align4(at);
  // The type word also decides the unit of value_length: characters of two bytes for text, plain
  // bytes for binary data.
  if (type == 1) {
    for (WORD i = 0; i < value_length; ++i, at += 2) {
      wchar_t c = 0;
      std::memcpy(&c, block + at, 2);
      if (c != 0) node.text += c;
    }
  } else {
    node.binary.assign(block + at, block + at + value_length);
    at += value_length;
  }
  at = Align4(at);
  // What is left of the node's length holds its children. Aligning can carry `at` past the end of
  // a leaf, so the test is "less than" rather than "not equal".
  while (at < offset + length) {
    size_t child_end = 0;
    node.children.push_back(ParseVersionNode(block, at, &child_end));
    // A child's length leaves out the padding after it, so the offset is aligned again before the
    // next child is read.
    at = Align4(child_end);
  }
  *end = offset + length;
  return node;
}

TEST(FennrowDllResources, VersionBlockIsJapaneseWithTheStringsInOrder) {
  FennrowDll dll;
  HRSRC found = FindResourceExW(dll.module(), MAKEINTRESOURCEW(16) /* RT_VERSION */,
                                MAKEINTRESOURCEW(1), MAKELANGID(LANG_JAPANESE, SUBLANG_DEFAULT));
  ASSERT_NE(found, nullptr);
  const auto* block = static_cast<const BYTE*>(LockResource(LoadResource(dll.module(), found)));
  size_t end = 0;
  const VersionNode root = ParseVersionNode(block, 0, &end);
  EXPECT_EQ(root.key, L"VS_VERSION_INFO");
  // The size must match exactly before the bytes are copied into the structure below.
  ASSERT_EQ(root.binary.size(), sizeof(VS_FIXEDFILEINFO));
  VS_FIXEDFILEINFO fixed{};
  std::memcpy(&fixed, root.binary.data(), sizeof fixed);
  EXPECT_EQ(fixed.dwSignature, 0xFEEF04BDu);
  EXPECT_EQ(fixed.dwFileVersionMS, (0u << 16) | 93u);
  EXPECT_EQ(fixed.dwFileVersionLS, (0u << 16) | 67u);
  EXPECT_EQ(fixed.dwProductVersionMS, (0u << 16) | 93u);
  EXPECT_EQ(fixed.dwProductVersionLS, (0u << 16) | 67u);
  EXPECT_EQ(fixed.dwFileFlags, 0u);
  EXPECT_EQ(fixed.dwFileOS, static_cast<DWORD>(VOS__WINDOWS32));
  EXPECT_EQ(fixed.dwFileType, static_cast<DWORD>(VFT_DLL));

  ASSERT_EQ(root.children.size(), 2u);
  const VersionNode& strings = root.children[0];
  EXPECT_EQ(strings.key, L"StringFileInfo");
  ASSERT_EQ(strings.children.size(), 1u);
  // The key is a language and a code page in hexadecimal: 0411 is Japanese and 04B0 is 1200,
  // Unicode. The Translation value below must name the same pair, as two little-endian words: 11
  // 04, then B0 04.
  EXPECT_EQ(strings.children[0].key, L"041104B0");
  const std::vector<std::pair<std::wstring, std::wstring>> kStrings = {
      {L"LegalCopyright", L""},  // text checked below: any copyright line
      {L"ProductName", L"Fennrow"},
      {L"FileVersion", L"0.93.0067"},
      {L"ProductVersion", L"0.93.0067"},
      {L"InternalName", L"Fennrow"},
      {L"OriginalFilename", L"Fennrow.dll"},
      {L"OLESelfRegister", L""},
  };
  const auto& table = strings.children[0].children;
  // Equal sizes are asserted because the loop uses one index for both lists; comparing by position
  // is also what checks the order.
  ASSERT_EQ(table.size(), kStrings.size());
  for (size_t i = 0; i < table.size(); ++i) {
    EXPECT_EQ(table[i].key, kStrings[i].first);
    if (i > 0) {
      EXPECT_EQ(table[i].text, kStrings[i].second) << table[i].key;
    }
  }
  EXPECT_NE(table[0].text.find(L"Copyright"), std::wstring::npos);

  const VersionNode& variables = root.children[1];
  EXPECT_EQ(variables.key, L"VarFileInfo");
  ASSERT_EQ(variables.children.size(), 1u);
  EXPECT_EQ(variables.children[0].key, L"Translation");
  const std::vector<BYTE> kTranslation = {0x11, 0x04, 0xB0, 0x04};
  EXPECT_EQ(variables.children[0].binary, kTranslation);
}

// -------- type library

struct Member {
  const wchar_t* name;
  // Needed beside the id, because the accessors of a property share one: FormDisplayed is listed
  // twice with 0x40030000, once as get and once as put.
  INVOKEKIND kind;
  MEMBERID id;
  short parameters;  // the returned value counted
};

// What one dual interface must look like. `members` is in the order of the type library's
// functions, since the test compares the two by index.
struct ExpectedInterface {
  const wchar_t* name;
  const wchar_t* iid;
  std::vector<Member> members;
};

constexpr INVOKEKIND kGet = INVOKE_PROPERTYGET;
constexpr INVOKEKIND kPut = INVOKE_PROPERTYPUT;
constexpr INVOKEKIND kPutRef = INVOKE_PROPERTYPUTREF;
constexpr INVOKEKIND kCall = INVOKE_FUNC;

// The table is built on the first call and then shared. The order of the members within an
// interface matters; the order of the interfaces does not, because each is looked up by its GUID.
const std::vector<ExpectedInterface>& ExpectedInterfaces() {
  static const std::vector<ExpectedInterface> kInterfaces = {
      {L"_frmOption",
       kIidFrmOption,
       {{L"Frame1", kGet, 0x7d1, 1},
        {L"chkRDT", kGet, 0x7d2, 1},
        {L"CheckBox2", kGet, 0x7d4, 1},
        {L"CheckBox3", kGet, 0x7d5, 1},
        {L"cmdCancel", kGet, 0x7d6, 1},
        {L"cmdOK", kGet, 0x7d7, 1},
        {L"chkSDT", kGet, 0x7d8, 1}}},
      {L"_frmAbout",
       kIidFrmAbout,
       {{L"cmdOK", kGet, 0x7d1, 1},
        {L"lblTitle", kGet, 0x7d2, 1},
        {L"lblCopyright", kGet, 0x7d3, 1},
        {L"Label1", kGet, 0x7d4, 1},
        {L"Label2", kGet, 0x7d5, 1},
        {L"Image1", kGet, 0x7d6, 1}}},
      {L"_frmOfficeAddIn",
       kIidFrmOfficeAddIn,
       {{L"cmdOK", kGet, 0x7d1, 1},
        {L"cmdCancel", kGet, 0x7d2, 1},
        {L"Frame1", kGet, 0x7d4, 1},
        {L"cmdOption", kGet, 0x7d5, 1},
        {L"chkSubFolder", kGet, 0x7d6, 1},
        {L"lblProgless", kGet, 0x7d8, 1},
        {L"cmdAbout", kGet, 0x7da, 1},
        {L"Image1", kGet, 0x7df, 1},
        {L"Label1", kGet, 0x7e1, 1},
        {L"cboFolder", kGet, 0x7e2, 1},
        {L"Label2", kGet, 0x7e3, 1},
        {L"Connect", kGet, 0x40030000, 1},
        {L"Connect", kPutRef, 0x40030000, 1},
        {L"AppInstance", kGet, 0x40030001, 1},
        {L"AppInstance", kPutRef, 0x40030001, 1},
        {L"RDMail", kCall, 0x60030005, 1}}},
      {L"_Connect",
       kIidConnect,
       {{L"FormDisplayed", kGet, 0x40030000, 1},
        {L"FormDisplayed", kPut, 0x40030000, 1},
        {L"AppInstance", kGet, 0x40030001, 1},
        {L"AppInstance", kPutRef, 0x40030001, 1},
        {L"EventHandler", kGet, 0x40030004, 1},
        {L"EventHandler", kPutRef, 0x40030004, 1},
        {L"Hide", kCall, 0x60030000, 0},
        {L"Show", kCall, 0x60030001, 0},
        {L"AddToAddInCommandBar", kCall, 0x60030006, 2}}},
      {L"_ConnectRibbon",
       kIidConnectRibbon,
       {{L"RibbonButton_OnAction", kCall, 0x60040000, 1},
        {L"RibbonButton_GetImage", kCall, 0x60040001, 2}}},
  };
  return kInterfaces;
}

// Opens the type library stored in the DLL anew for each test and keeps it in library_.
class TypeLibrary : public ::testing::Test {
 protected:
  void SetUp() override {
    // REGKIND_NONE loads the library without registering it, so these tests leave the registry as
    // it was.
    ASSERT_EQ(LoadTypeLibEx(DllPath().c_str(), REGKIND_NONE, library_.put()), S_OK);
  }

  // Returns the name of a type or, given an id, of one of its members; MEMBERID_NIL asks about the
  // type itself. Each call also checks that there is no help string, so every lookup in the tests
  // below carries that expectation with it.
  std::wstring Name(ITypeInfo* info, MEMBERID id = MEMBERID_NIL) {
    bstr name, doc;
    info->GetDocumentation(id, name.put(), doc.put(), nullptr, nullptr);
    std::wstring result = Text(name.get());
    EXPECT_EQ(Text(doc.get()), L"") << result << " has a help string";
    return result;
  }

  com_ptr<ITypeLib> library_;
};

TEST_F(TypeLibrary, IsFennrowOneZeroNeutralForTheDllsPlatform) {
  TLIBATTR* attributes = nullptr;
  ASSERT_EQ(library_->GetLibAttr(&attributes), S_OK);
  EXPECT_TRUE(IsEqualGUID(attributes->guid, GuidFromText(kLibid)));
  EXPECT_EQ(attributes->wMajorVerNum, 1);
  EXPECT_EQ(attributes->wMinorVerNum, 0);
  EXPECT_EQ(attributes->lcid, 0u);
  EXPECT_EQ(attributes->syskind, kSysKind);
  // The loader adds the mark of a library read from a file.
  EXPECT_EQ(attributes->wLibFlags & ~LIBFLAG_FHASDISKIMAGE, 0);
  // The attributes belong to the library and have to be handed back through it, so this comes
  // after the last use of them.
  library_->ReleaseTLibAttr(attributes);
  bstr name, doc, help;
  // Index -1 asks about the library itself rather than one of its types.
  ASSERT_EQ(library_->GetDocumentation(-1, name.put(), doc.put(), nullptr, help.put()), S_OK);
  EXPECT_EQ(Text(name.get()), L"Fennrow");
  EXPECT_EQ(Text(doc.get()), L"");
  EXPECT_EQ(Text(help.get()), L"");
}

// The four classes in the order of the server's registration data, each
// with its one default interface; Connect alone creatable.
TEST_F(TypeLibrary, HoldsTheFourClassesWithTheirDefaultInterfaces) {
  const struct {
    const wchar_t* name;
    const wchar_t* clsid;
    const wchar_t* interface_name;
  } kClasses[] = {
      {L"frmOption", kClsidFrmOption, L"_frmOption"},
      {L"frmAbout", kClsidFrmAbout, L"_frmAbout"},
      {L"frmOfficeAddIn", kClsidFrmOfficeAddIn, L"_frmOfficeAddIn"},
      {L"Connect", kClsidConnect, L"_Connect"},
  };
  // The four classes, their interfaces and the ribbon's callbacks.
  ASSERT_EQ(library_->GetTypeInfoCount(), 9u);
  // Moves on only at a coclass, so the classes are checked in order whatever interfaces stand
  // between them. The comparison after the loop catches a class that is missing.
  size_t next = 0;
  for (UINT i = 0; i < 9; ++i) {
    com_ptr<ITypeInfo> info;
    ASSERT_EQ(library_->GetTypeInfo(i, info.put()), S_OK);
    TYPEATTR* attributes = nullptr;
    ASSERT_EQ(info->GetTypeAttr(&attributes), S_OK);
    EXPECT_EQ(attributes->wMajorVerNum, 1);
    EXPECT_EQ(attributes->wMinorVerNum, 0);
    if (attributes->typekind == TKIND_COCLASS) {
      // Keeps the index below inside the table if the library holds more classes than expected.
      ASSERT_LT(next, std::size(kClasses));
      const auto& expected = kClasses[next++];
      EXPECT_EQ(Name(info.get()), expected.name);
      EXPECT_TRUE(IsEqualGUID(attributes->guid, GuidFromText(expected.clsid))) << expected.name;
      const bool creatable = (attributes->wTypeFlags & TYPEFLAG_FCANCREATE) != 0;
      EXPECT_EQ(creatable, std::wstring(expected.name) == L"Connect") << expected.name;
      // One implemented interface, the default one; no event interface.
      ASSERT_EQ(attributes->cImplTypes, 1) << expected.name;
      INT flags = 0;
      EXPECT_EQ(info->GetImplTypeFlags(0, &flags), S_OK);
      EXPECT_EQ(flags, IMPLTYPEFLAG_FDEFAULT) << expected.name;
      // An implemented interface is reached in two steps: the class gives a reference handle,
      // which has meaning only for that type information, and the same object then turns the
      // handle into the interface's own type information.
      HREFTYPE reference = 0;
      com_ptr<ITypeInfo> implemented;
      ASSERT_EQ(info->GetRefTypeOfImplType(0, &reference), S_OK);
      ASSERT_EQ(info->GetRefTypeInfo(reference, implemented.put()), S_OK);
      EXPECT_EQ(Name(implemented.get()), expected.interface_name);
    } else {
      // A dual interface shows up in the library as its dispatch side; the next test goes on to
      // the vtable side.
      EXPECT_EQ(attributes->typekind, TKIND_DISPATCH);
    }
    info->ReleaseTypeAttr(attributes);
  }
  EXPECT_EQ(next, std::size(kClasses));
}

TEST_F(TypeLibrary, InterfacesHaveTheirMembersInOrderWithTheirDispids) {
  for (const ExpectedInterface& expected : ExpectedInterfaces()) {
    // Adds the interface's name to each failure in this pass of the loop, since the messages below
    // mostly name just the member.
    SCOPED_TRACE(expected.name);
    com_ptr<ITypeInfo> dispatch;
    ASSERT_EQ(library_->GetTypeInfoOfGuid(GuidFromText(expected.iid), dispatch.put()), S_OK);
    EXPECT_EQ(Name(dispatch.get()), expected.name);
    TYPEATTR* dispatch_attributes = nullptr;
    ASSERT_EQ(dispatch->GetTypeAttr(&dispatch_attributes), S_OK);
    EXPECT_EQ(dispatch_attributes->typekind, TKIND_DISPATCH);
    const WORD kDual = TYPEFLAG_FHIDDEN | TYPEFLAG_FDUAL | TYPEFLAG_FNONEXTENSIBLE;
    // Only these three flags are required here and others may be set as well, whereas the vtable
    // side below has its flags compared as a whole.
    EXPECT_EQ(dispatch_attributes->wTypeFlags & kDual, kDual);
    dispatch->ReleaseTypeAttr(dispatch_attributes);
    // The vtable side of the dual interface.
    HREFTYPE reference = 0;
    com_ptr<ITypeInfo> info;
    // Index -1 has a special meaning for a dual interface: it gives the handle of the vtable
    // partner instead of an implemented interface.
    ASSERT_EQ(dispatch->GetRefTypeOfImplType(static_cast<UINT>(-1), &reference), S_OK);
    ASSERT_EQ(dispatch->GetRefTypeInfo(reference, info.put()), S_OK);
    TYPEATTR* attributes = nullptr;
    ASSERT_EQ(info->GetTypeAttr(&attributes), S_OK);
    EXPECT_EQ(attributes->typekind, TKIND_INTERFACE);
    EXPECT_EQ(attributes->wTypeFlags, kDual | TYPEFLAG_FOLEAUTOMATION | TYPEFLAG_FDISPATCHABLE);
    // On the vtable side the count covers the interface's own functions, without those inherited
    // from IDispatch. The assertion also keeps members[i] in range in the loop below.
    ASSERT_EQ(attributes->cFuncs, static_cast<WORD>(expected.members.size()));
    for (UINT i = 0; i < attributes->cFuncs; ++i) {
      FUNCDESC* function = nullptr;
      ASSERT_EQ(info->GetFuncDesc(i, &function), S_OK);
      const Member& member = expected.members[i];
      EXPECT_EQ(Name(info.get(), function->memid), member.name) << i;
      EXPECT_EQ(function->memid, member.id) << member.name;
      EXPECT_EQ(function->invkind, member.kind) << member.name;
      EXPECT_EQ(function->cParams, member.parameters) << member.name;
      // On the vtable side every function returns an HRESULT, and a result proper travels through
      // the last parameter. That is why a property get counts one parameter although a script
      // passes none.
      EXPECT_EQ(function->elemdescFunc.tdesc.vt, VT_HRESULT) << member.name;
      // These are the members that give back a value. For a property get the returned value is
      // parameter 0; for the two methods, which count two parameters, it is parameter 1.
      if (member.kind == kGet || std::wstring(member.name) == L"AddToAddInCommandBar" ||
          std::wstring(member.name) == L"RibbonButton_GetImage") {
        const PARAMDESC& last = function->lprgelemdescParam[function->cParams - 1].paramdesc;
        EXPECT_EQ(last.wParamFlags, PARAMFLAG_FOUT | PARAMFLAG_FRETVAL) << member.name;
      }
      // The one parameter of RDMail may be left out by the caller and, when given, is passed both
      // ways.
      if (std::wstring(member.name) == L"RDMail") {
        const PARAMDESC& folder = function->lprgelemdescParam[0].paramdesc;
        EXPECT_EQ(folder.wParamFlags, PARAMFLAG_FIN | PARAMFLAG_FOUT | PARAMFLAG_FOPT);
      }
      info->ReleaseFuncDesc(function);
    }
    // Derived from IDispatch of OLE Automation (stdole2.tlb, 2.0).
    ASSERT_EQ(attributes->cImplTypes, 1);
    com_ptr<ITypeInfo> base;
    com_ptr<ITypeLib> base_library;
    UINT index = 0;
    // On the vtable side index 0 is the base interface, unlike the -1 used above to cross from the
    // dispatch side. The handle variable is reused, as its earlier value has been resolved by now.
    ASSERT_EQ(info->GetRefTypeOfImplType(0, &reference), S_OK);
    ASSERT_EQ(info->GetRefTypeInfo(reference, base.put()), S_OK);
    EXPECT_EQ(Name(base.get()), L"IDispatch");
    ASSERT_EQ(base->GetContainingTypeLib(base_library.put(), &index), S_OK);
    TLIBATTR* base_attributes = nullptr;
    ASSERT_EQ(base_library->GetLibAttr(&base_attributes), S_OK);
    EXPECT_TRUE(IsEqualGUID(base_attributes->guid,
                            GuidFromText(L"{00020430-0000-0000-C000-000000000046}")));
    EXPECT_EQ(base_attributes->wMajorVerNum, 2);
    base_library->ReleaseTLibAttr(base_attributes);
    // Released last because the loop over the functions and the check of cImplTypes still read
    // from it.
    info->ReleaseTypeAttr(attributes);
  }
}

// -------- class objects and the unload count

TEST(FennrowDllClasses, RefusesEveryClassButConnect) {
  FennrowDll dll;
  // Besides the three form classes, the list has GUIDs that name something other than a class: the
  // type library, an interface and the null GUID.
  for (const wchar_t* clsid : {kClsidFrmOfficeAddIn, kClsidFrmAbout, kClsidFrmOption, kLibid,
                               kIidConnect, L"{00000000-0000-0000-0000-000000000000}"}) {
    // Starts as a non-null marker, so that the null expected below can only come from the call,
    // which must clear its output even when it fails.
    void* factory = reinterpret_cast<void*>(1);
    EXPECT_EQ(dll.GetClassObject(GuidFromText(clsid), IID_IClassFactory, &factory),
              CLASS_E_CLASSNOTAVAILABLE)
        << clsid;
    EXPECT_EQ(factory, nullptr) << clsid;
  }
  // A refused request must leave nothing counted, or the DLL could never be unloaded.
  EXPECT_EQ(dll.CanUnloadNow(), S_OK);
}

class ConnectClass : public ::testing::Test {
 protected:
  // CoInitialize returns S_FALSE when the thread already has COM initialized, so asking for S_OK
  // also checks that the previous test balanced its own call.
  void SetUp() override { ASSERT_EQ(CoInitialize(nullptr), S_OK); }
  void TearDown() override { CoUninitialize(); }

  // Returns a new reference, which the caller must release. A failure is only recorded here, so
  // callers check the pointer before using it.
  IClassFactory* Factory() {
    IClassFactory* factory = nullptr;
    EXPECT_EQ(dll_.GetClassObject(GuidFromText(kClsidConnect), IID_IClassFactory,
                                  reinterpret_cast<void**>(&factory)),
              S_OK);
    return factory;
  }

  FennrowDll dll_;
};

TEST_F(ConnectClass, DllStaysLoadedWhileAnObjectOrALockLives) {
  EXPECT_EQ(dll_.CanUnloadNow(), S_OK);
  IClassFactory* factory = Factory();
  ASSERT_NE(factory, nullptr);
  EXPECT_EQ(dll_.CanUnloadNow(), S_FALSE) << "factory held";

  // Any non-null outer object turns the call into a request for aggregation; the factory merely
  // serves as one that is at hand.
  IUnknown* outer = reinterpret_cast<IUnknown*>(factory);
  IUnknown* aggregated = nullptr;
  EXPECT_EQ(factory->CreateInstance(outer, IID_IUnknown, reinterpret_cast<void**>(&aggregated)),
            CLASS_E_NOAGGREGATION);
  EXPECT_EQ(aggregated, nullptr);

  IUnknown* connect = nullptr;
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_IUnknown, reinterpret_cast<void**>(&connect)),
            S_OK);
  // With the lock taken and the factory released, the object and the lock are what remains. They
  // are then given up one at a time, so each check shows that the rest still holds the DLL.
  EXPECT_EQ(factory->LockServer(TRUE), S_OK);
  factory->Release();
  EXPECT_EQ(dll_.CanUnloadNow(), S_FALSE) << "Connect and a lock held";
  connect->Release();
  EXPECT_EQ(dll_.CanUnloadNow(), S_FALSE) << "lock held";
  // Unlocking needs a factory again. This one is counted too, so it has to be released before the
  // final check can give S_OK.
  factory = Factory();
  EXPECT_EQ(factory->LockServer(FALSE), S_OK);
  // If the count went down to -1, the next object would bring it back to 0 and the DLL could be
  // unloaded while that object lives.
  EXPECT_EQ(factory->LockServer(FALSE), S_OK) << "an unlock too many is ignored";
  factory->Release();
  EXPECT_EQ(dll_.CanUnloadNow(), S_OK);
}

TEST_F(ConnectClass, AnswersItsInterfacesWithOneIdentity) {
  IClassFactory* factory = Factory();
  ASSERT_NE(factory, nullptr);
  IUnknown* connect = nullptr;
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_IUnknown, reinterpret_cast<void**>(&connect)),
            S_OK);
  factory->Release();
  // The last GUID is that of IDispatch.
  for (const wchar_t* iid : {kIidConnect, kIidExtensibility, L"{00020400-0000-0000-C000-000000000046}"}) {
    IUnknown* answer = nullptr;
    ASSERT_EQ(connect->QueryInterface(GuidFromText(iid), reinterpret_cast<void**>(&answer)), S_OK)
        << iid;
    IUnknown* identity = nullptr;
    ASSERT_EQ(answer->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)), S_OK);
    // COM requires that asking any interface of an object for IUnknown gives the same pointer,
    // since clients compare these pointers to tell whether two interfaces belong to one object.
    // `connect` was itself requested as IUnknown, so it is the pointer to match.
    EXPECT_EQ(identity, connect) << iid;
    identity->Release();
    answer->Release();
  }
  // One IDispatch, _Connect's, whichever interface it is asked from.
  IUnknown* extensibility = nullptr;
  IDispatch* dispatch = nullptr;
  IDispatch* dispatch_of_extensibility = nullptr;
  ASSERT_EQ(connect->QueryInterface(GuidFromText(kIidExtensibility),
                                    reinterpret_cast<void**>(&extensibility)),
            S_OK);
  ASSERT_EQ(connect->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch)), S_OK);
  ASSERT_EQ(extensibility->QueryInterface(IID_IDispatch,
                                          reinterpret_cast<void**>(&dispatch_of_extensibility)),
            S_OK);
  // IDTExtensibility2 derives from IDispatch as well, so the object could hand out either of two.
  // A host that asks for IDispatch must get the same one each time.
  EXPECT_EQ(dispatch, dispatch_of_extensibility);
  dispatch_of_extensibility->Release();
  dispatch->Release();
  extensibility->Release();

  void* none = reinterpret_cast<void*>(1);
  EXPECT_EQ(connect->QueryInterface(GuidFromText(kIidFrmOfficeAddIn), &none), E_NOINTERFACE);
  EXPECT_EQ(none, nullptr);
  // The count reaches zero only if every reference taken above was given back, which the unload
  // check then confirms for the DLL as a whole.
  EXPECT_EQ(connect->Release(), 0u);
  EXPECT_EQ(dll_.CanUnloadNow(), S_OK);
}

// A late-bound caller reaches _Connect by name through the type library,
// and the notifications by the add-in interface's names.
TEST_F(ConnectClass, IsCallableByName) {
  IClassFactory* factory = Factory();
  ASSERT_NE(factory, nullptr);
  IDispatch* connect = nullptr;
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_IDispatch, reinterpret_cast<void**>(&connect)),
            S_OK);
  factory->Release();

  const struct {
    const wchar_t* name;
    DISPID id;
  } kNames[] = {{L"FormDisplayed", 0x40030000}, {L"AppInstance", 0x40030001},
                {L"EventHandler", 0x40030004},  {L"Hide", 0x60030000},
                {L"show", 0x60030001},          {L"AddToAddInCommandBar", 0x60030006}};
  // "show" is in lower case although the library declares "Show": names must be matched without
  // regard to case. The locale 0x411 is Japanese.
  for (const auto& entry : kNames) {
    LPOLESTR name = const_cast<LPOLESTR>(entry.name);
    DISPID id = 0;
    EXPECT_EQ(connect->GetIDsOfNames(IID_NULL, &name, 1, 0x411, &id), S_OK) << entry.name;
    EXPECT_EQ(id, entry.id) << entry.name;
  }

  VARIANT value;
  VariantInit(&value);
  V_VT(&value) = VT_BOOL;
  V_BOOL(&value) = VARIANT_TRUE;
  // Automation passes the new value of a property as a named argument with this reserved id, so
  // the structure below counts one argument, of which one is named.
  DISPID put_id = DISPID_PROPERTYPUT;
  DISPPARAMS put = {&value, &put_id, 1, 1};
  EXPECT_EQ(connect->Invoke(0x40030000, IID_NULL, 0x411, DISPATCH_PROPERTYPUT, &put, nullptr,
                            nullptr, nullptr),
            S_OK);
  VARIANT got;
  VariantInit(&got);
  DISPPARAMS none = {nullptr, nullptr, 0, 0};
  // Reads the property back through the same id; only the flag tells Invoke to get rather than
  // put. VARIANT_TRUE is -1, not 1, so the value is compared with the constant.
  EXPECT_EQ(connect->Invoke(0x40030000, IID_NULL, 0x411, DISPATCH_PROPERTYGET, &none, &got,
                            nullptr, nullptr),
            S_OK);
  EXPECT_EQ(V_VT(&got), VT_BOOL);
  EXPECT_EQ(V_BOOL(&got), VARIANT_TRUE);

  IDTExtensibility2* extensibility = nullptr;
  ASSERT_EQ(connect->QueryInterface(GuidFromText(kIidExtensibility),
                                    reinterpret_cast<void**>(&extensibility)),
            S_OK);
  const struct {
    const wchar_t* name;
    DISPID id;
  } kNotifications[] = {{L"OnConnection", 1}, {L"OnDisconnection", 2}, {L"OnAddInsUpdate", 3},
                        {L"OnStartupComplete", 4}, {L"onbeginshutdown", 5}};
  // These calls use the IDTExtensibility2 pointer directly, which answers for its own names with
  // ids 1 to 5, although asking the object for IDispatch leads to _Connect.
  for (const auto& entry : kNotifications) {
    LPOLESTR name = const_cast<LPOLESTR>(entry.name);
    DISPID id = 0;
    EXPECT_EQ(extensibility->GetIDsOfNames(IID_NULL, &name, 1, 0x411, &id), S_OK) << entry.name;
    EXPECT_EQ(id, entry.id) << entry.name;
  }
  // The two notifications the add-in has no use for succeed, by vtable and
  // by Invoke, with the host's one argument.
  EXPECT_EQ(extensibility->OnAddInsUpdate(nullptr), S_OK);
  EXPECT_EQ(extensibility->OnBeginShutdown(nullptr), S_OK);
  VARIANT custom;
  VariantInit(&custom);
  // The argument has the form a host uses, an array of VARIANTs passed by reference. The VARIANT
  // holds the address of `array`, here a null array, so that variable must outlive the calls.
  V_VT(&custom) = VT_ARRAY | VT_VARIANT | VT_BYREF;
  SAFEARRAY* array = nullptr;
  V_ARRAYREF(&custom) = &array;
  DISPPARAMS one = {&custom, nullptr, 1, 0};
  for (DISPID id : {3, 5}) {
    EXPECT_EQ(extensibility->Invoke(id, IID_NULL, 0x411, DISPATCH_METHOD, &one, nullptr, nullptr,
                                    nullptr),
              S_OK)
        << id;
  }
  // The count of arguments is checked even though the notification does nothing with them: id 3
  // takes one and gets none.
  EXPECT_EQ(extensibility->Invoke(3, IID_NULL, 0x411, DISPATCH_METHOD, &none, nullptr, nullptr,
                                  nullptr),
            DISP_E_BADPARAMCOUNT);
  // The argument count is right this time, so the unknown id 9 is what must be refused.
  EXPECT_EQ(extensibility->Invoke(9, IID_NULL, 0x411, DISPATCH_METHOD, &one, nullptr, nullptr,
                                  nullptr),
            DISP_E_MEMBERNOTFOUND);
  extensibility->Release();
  EXPECT_EQ(connect->Release(), 0u);
}

}  // namespace
}  // namespace fennrow::testing
