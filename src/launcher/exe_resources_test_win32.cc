// The resources of the built executables as the system reads them: the
// version resource, the application manifest and the icon.
#include <windows.h>
// After windows.h, which it needs.
#include <gtest/gtest.h>
#include <winver.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

// The path is wide for the W functions; the name labels failures and, with ".exe" added, is the
// OriginalFilename expected.
struct Exe {
  const wchar_t* path;
  const char* name;
  // The launcher is a window program: the system opens no console for it.
  WORD subsystem;
};

// The L"" in front joins with the narrow literal from the macro and makes the whole path wide.
const Exe kExes[] = {{L"" LAUNCHER_EXE, "vantorra-launcher", IMAGE_SUBSYSTEM_WINDOWS_GUI},
                     {L"" PUBLISH_EXE, "vantorra-publish", IMAGE_SUBSYSTEM_WINDOWS_CUI}};

// The first call measures. Given length -1 it counts the terminating null too, so the string is
// made one shorter, and the null written by the second call lands on the terminator the string
// already has. A count of 0 gives an empty string.
std::string Narrow(const wchar_t* s) {
  int n = WideCharToMultiByte(CP_UTF8, 0, s, -1, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n > 0 ? n - 1 : 0), '\0');
  WideCharToMultiByte(CP_UTF8, 0, s, -1, out.data(), n, nullptr, nullptr);
  return out;
}

// The text between <name ...> and </name>, or "(missing)".
std::string Element(const std::string& xml, const std::string& name) {
  // The space or ">" after the name matters: without it a search for dpiAware would also stop at
  // dpiAwareness.
  size_t open = xml.find("<" + name + " ");
  if (open == std::string::npos) open = xml.find("<" + name + ">");
  if (open == std::string::npos) return "(missing)";
  // Starts after the ">" of the opening tag, so attributes such as a namespace are not part of the
  // text.
  size_t start = xml.find('>', open) + 1;
  size_t end = xml.find("</" + name + ">", start);
  return end == std::string::npos ? "(missing)" : xml.substr(start, end - start);
}

// Lets unique_ptr unload the module on every way out of a test, including the early return of a
// failed ASSERT.
struct ModuleFree {
  void operator()(HMODULE m) const { FreeLibrary(m); }
};
using Module = std::unique_ptr<std::remove_pointer_t<HMODULE>, ModuleFree>;

// Copies the bytes, so the result stays valid after the module is unloaded. A resource that can't
// be found or loaded gives an empty string, which the callers test for.
std::string Resource(HMODULE m, int id, LPCSTR type) {
  HRSRC r = FindResourceA(m, MAKEINTRESOURCEA(id), type);
  if (r == nullptr) return {};
  HGLOBAL g = LoadResource(m, r);
  const char* p = g ? static_cast<const char*>(LockResource(g)) : nullptr;
  return p ? std::string(p, SizeofResource(m, r)) : std::string();
}

TEST(ExeResources, VersionResourceNamesTheProductAndVersion) {
  unsigned major = 0, minor = 0, patch = 0;
  // All three numbers must be read, since the packed values below are built from them.
  ASSERT_EQ(std::sscanf(LAUNCHER_VERSION_TEXT, "%u.%u.%u", &major, &minor, &patch), 3);
  for (const Exe& exe : kExes) {
    SCOPED_TRACE(exe.name);
    DWORD size = GetFileVersionInfoSizeW(exe.path, nullptr);
    ASSERT_GT(size, 0u) << GetLastError();
    std::vector<char> info(size);
    ASSERT_TRUE(GetFileVersionInfoW(exe.path, 0, size, info.data()));

    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT len = 0;
    // The pointer returned leads into info, so that buffer must outlive each use of it.
    ASSERT_TRUE(VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &len));
    EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
    // Two 16-bit parts share each 32-bit field: version 1.4.2 gives 0x00010004 here and 0x00020000
    // in the LS field, whose low half, the fourth part, must be 0.
    EXPECT_EQ(fixed->dwFileVersionMS, (major << 16) | minor);
    EXPECT_EQ(fixed->dwFileVersionLS, patch << 16);
    EXPECT_EQ(fixed->dwProductVersionMS, (major << 16) | minor);
    EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));

    auto text = [&](const wchar_t* field) {
      // Strings are stored per language and code page, so a field present only under another key
      // counts as missing.
      std::wstring key = std::wstring(L"\\StringFileInfo\\040904B0\\") + field;
      wchar_t* value = nullptr;
      UINT n = 0;
      if (!VerQueryValueW(info.data(), key.c_str(), reinterpret_cast<void**>(&value), &n))
        return std::string("(missing)");
      return Narrow(value);
    };
    EXPECT_EQ(text(L"ProductName"), "Vantorra");
    EXPECT_EQ(text(L"ProductVersion"), LAUNCHER_VERSION_TEXT);
    EXPECT_EQ(text(L"FileVersion"), LAUNCHER_VERSION_TEXT);
    EXPECT_EQ(text(L"OriginalFilename"), std::string(exe.name) + ".exe");
  }
}

TEST(ExeResources, ManifestAndIcon) {
  const char* kSupportedOS[] = {
      "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}",  // 7
      "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}",  // 8
      "{1f676c76-80e1-4239-95bb-83d0f6d0da78}",  // 8.1
      "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}",  // 10 and 11
  };
  for (const Exe& exe : kExes) {
    SCOPED_TRACE(exe.name);
    // Mapped as data: none of the executable's code runs, and its resources can still be looked
    // up.
    Module m(LoadLibraryExW(exe.path, nullptr,
                            LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE));
    ASSERT_TRUE(m) << GetLastError();

    // The manifest the loader applies at process creation.
    std::string manifest = Resource(m.get(), 1, RT_MANIFEST);
    ASSERT_FALSE(manifest.empty());
    EXPECT_EQ(Element(manifest, "dpiAwareness"), "PerMonitorV2, PerMonitor");
    EXPECT_EQ(Element(manifest, "dpiAware"), "true/pm");
    EXPECT_EQ(Element(manifest, "longPathAware"), "true");
    EXPECT_EQ(Element(manifest, "activeCodePage"), "UTF-8");
    // Matched only up to the level, so the attributes after it may vary.
    EXPECT_NE(manifest.find("<requestedExecutionLevel level=\"asInvoker\""), std::string::npos);
    for (const char* id : kSupportedOS) {
      EXPECT_NE(manifest.find(std::string("<supportedOS Id=\"") + id + "\"/>"), std::string::npos)
          << id;
    }

    // The icon group: its sizes, each image present.
    std::string group = Resource(m.get(), 1, RT_GROUP_ICON);
    // The group starts with three 16-bit words, the last being the count, and 14-byte entries
    // follow. Eight entries make 6 + 14 * 8 = 118 bytes.
    ASSERT_GE(group.size(), 6u);
    uint16_t count = 0;
    std::memcpy(&count, group.data() + 4, 2);
    ASSERT_EQ(group.size(), 6u + 14u * count);
    std::set<int> sizes;
    for (uint16_t i = 0; i < count; ++i) {
      const char* entry = group.data() + 6 + 14 * i;
      // A width byte of 0 means 256.
      int width = static_cast<unsigned char>(entry[0]);
      sizes.insert(width == 0 ? 256 : width);
      uint16_t id = 0;
      // The last two bytes of an entry hold the resource id of its image; memcpy reads them
      // without needing alignment.
      std::memcpy(&id, entry + 12, 2);
      EXPECT_FALSE(Resource(m.get(), id, RT_ICON).empty()) << "icon image " << id;
    }
    // Compared as a set, so neither the order of the entries nor a repeated size matters.
    EXPECT_EQ(sizes, (std::set<int>{16, 20, 24, 32, 40, 48, 64, 256}));
  }
}

TEST(ExeResources, Subsystem) {
  for (const Exe& exe : kExes) {
    SCOPED_TRACE(exe.name);
    FILE* f = _wfopen(exe.path, L"rb");
    ASSERT_NE(f, nullptr);
    std::vector<char> head(4096);
    // Shrinks the buffer to what was read, so the size checks below also hold for a file shorter
    // than 4096 bytes.
    head.resize(std::fread(head.data(), 1, head.size(), f));
    std::fclose(f);
    IMAGE_DOS_HEADER dos;
    ASSERT_GE(head.size(), sizeof dos);
    std::memcpy(&dos, head.data(), sizeof dos);
    ASSERT_EQ(dos.e_magic, IMAGE_DOS_SIGNATURE);
    IMAGE_NT_HEADERS nt;
    // The DOS header says where the NT headers start; they must end within the bytes read before
    // they are copied.
    ASSERT_LE(static_cast<size_t>(dos.e_lfanew) + sizeof nt, head.size());
    std::memcpy(&nt, head.data() + dos.e_lfanew, sizeof nt);
    ASSERT_EQ(nt.Signature, IMAGE_NT_SIGNATURE);
    EXPECT_EQ(nt.OptionalHeader.Subsystem, exe.subsystem);
  }
}

}  // namespace
