/*
 * Builds the expected list of paths for a package and compares it with what lies on disk.
 * PackageTree writes fixed entries, adds those that depend on the source tree (the db folder and
 * the Markdown pages), and has Add fill in the parent folders, so both sides of a comparison name
 * folders explicitly. TreeOf walks a real root into the same kind of map, which lets a caller
 * compare the two with plain equality. ExpectPackageContents takes its paths from PackageTree
 * again and looks at modes, link targets and file texts below a root.
 */
#include "tests/install/package_tree.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <utility>

#include "common/halvex_export_in_interface.h"
#include "platform/com/server_registration.h"
#include "platform/service/service_environment.h"
#include "tests/fixtures/temp_dir.h"

namespace halvex::testing {
namespace {

namespace fs = std::filesystem;

// Adds `path` and every folder above it.
void Add(FileTree& tree, const std::string& path, char kind) {
  tree[path] = kind;
  // The path must be relative: its parents then end in an empty path, which stops the loop.
  // "usr/sbin/halvex-sc" adds "usr/sbin" and "usr". An absolute path would stay at "/" for ever.
  for (fs::path folder = fs::path(path).parent_path(); !folder.empty();
       folder = folder.parent_path()) {
    tree[folder.string()] = 'd';
  }
}

// The pages made from doc/<name>.<section>.md, with the package each goes to.
void AddMarkdownPages(FileTree& tree, Package package) {
  const fs::path doc = fs::path(HALVEX_SOURCE_DIR) / "doc";
  if (!fs::is_directory(doc)) return;
  // The whole file name has to match, with one digit as the section: "halvex-sc.8.md" gives
  // "usr/share/man/man8/halvex-sc.8.gz". Other names are skipped.
  const std::regex page(R"((.+)\.([1-9])\.md)");
  for (const auto& entry : fs::directory_iterator(doc)) {
    std::smatch match;
    const std::string name = entry.path().filename().string();
    if (!std::regex_match(name, match, page)) continue;
    // Only the control panel's page belongs to the configuration package; every other page goes to
    // the main one, so no page is expected in both.
    const bool config = match[1] == "halvex-control-panel";
    if (config != (package == Package::kHalvexConfig)) continue;
    Add(tree,
        "usr/share/man/man" + match[2].str() + "/" + match[1].str() + "." + match[2].str() + ".gz",
        'f');
  }
}

}  // namespace

FileTree PackageTree(Package package) {
  FileTree tree;
  if (package == Package::kHalvex) {
    for (const char* program : {"HalvexExport_Out", "HalvexMervoInSrvc", "HalvexExportIn",
                                "HalvexMervoServer", "halvex-sc", "halvex-reg"}) {
      Add(tree, std::string("usr/lib/halvex/") + program, 'f');
      Add(tree, std::string("usr/share/man/man8/") + program + ".8.gz", 'f');
    }
    for (const char* tool : {"halvex-sc", "halvex-reg"}) {
      Add(tree, std::string("usr/sbin/") + tool, 'l');
    }
    Add(tree,
        std::string("usr/share/dbus-1/system-services/") + kHalvexExportInBusName + ".service",
        'f');
    Add(tree, std::string("usr/share/dbus-1/system.d/") + kHalvexExportInBusName + ".conf", 'f');
    Add(tree, "usr/lib/systemd/system/halvex.service", 'f');
    Add(tree, "usr/lib/systemd/system/halvex-intake-server.service", 'f');
    Add(tree, "etc/halvex/environment", 'f');
    Add(tree, "usr/share/doc/halvex/README.md.gz", 'f');
    // The reference database package and its loaders, as the source tree has them.
    const fs::path source(HALVEX_SOURCE_DIR);
    // Folders are entered as well as files, so an empty folder under db is also expected in the
    // installation. A missing db folder throws here.
    for (auto it = fs::recursive_directory_iterator(source / "db");
         it != fs::recursive_directory_iterator(); ++it) {
      Add(tree,
          "usr/share/halvex/reference-package/db/" +
              it->path().lexically_relative(source / "db").string(),
          it->is_directory() ? 'd' : 'f');
    }
    for (const char* loader : {"load-package", "load-sample-data"}) {
      Add(tree, std::string("usr/share/halvex/reference-package/scripts/") + loader, 'f');
    }
  } else {
    for (const char* program : {"halvex-control-panel", "Halvex_Export_Config.so"}) {
      Add(tree, std::string("usr/lib/halvex/") + program, 'f');
    }
    Add(tree, "usr/sbin/halvex-control-panel", 'l');
    // A Markdown source for this page would yield the same key, and the map keeps a single entry.
    Add(tree, "usr/share/man/man1/halvex-control-panel.1.gz", 'f');
    // A language file for every language the applet ships.
    for (const char* tag : {"ru", "en"}) {
      Add(tree, std::string("usr/share/halvex/Halvex_Mervo_Config_") + tag + ".ini", 'f');
    }
  }
  const std::string name = package == Package::kHalvex ? "halvex" : "halvex-config";
  for (const char* doc : {"copyright", "changelog.Debian.gz"}) {
    Add(tree, "usr/share/doc/" + name + "/" + doc, 'f');
  }
  Add(tree, "usr/share/lintian/overrides/" + name, 'f');
  AddMarkdownPages(tree, package);
  return tree;
}

FileTree TreeOf(const std::string& root) {
  FileTree tree;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    // The status of the entry itself, not of its target; otherwise a link to a program would be
    // recorded as a file. Whatever is neither link nor folder counts as 'f'.
    const fs::file_status status = it->symlink_status();
    const char kind = fs::is_symlink(status) ? 'l' : fs::is_directory(status) ? 'd' : 'f';
    tree[it->path().lexically_relative(root).string()] = kind;
  }
  return tree;
}

void ExpectPackageContents(const std::string& root, Package package) {
  // Follows links and keeps the set-user-ID, set-group-ID and sticky bits, so a comparison with
  // 0755 also fails when one of those is set.
  const auto mode = [&](const std::string& path) {
    return static_cast<int>(fs::status(root + "/" + path).permissions() & fs::perms::mask);
  };
  for (const auto& [path, kind] : PackageTree(package)) {
    if (kind == 'd') {
      // No write permission for group or others: 0755 passes, while 0775 leaves 0020 and fails.
      EXPECT_EQ(mode(path) & 0022, 0) << path;
    }
    if (kind == 'l') {
      // Both sides are resolved fully, and a dangling link throws. The link has to stay inside the
      // root: an absolute target would lead to the machine's own /usr instead.
      EXPECT_EQ(fs::canonical(root + "/" + path),
                fs::canonical(root + "/usr/lib/halvex/" + fs::path(path).filename().string()))
          << path;
    }
  }
  if (package == Package::kHalvexConfig) {
    EXPECT_EQ(mode("usr/lib/halvex/halvex-control-panel"), 0755);
    for (const auto& [tag, id] : {std::pair<const char*, int>{"ru", 25}, {"en", 9}}) {
      const std::string language =
          ReadFileBytes(root + "/usr/share/halvex/Halvex_Mervo_Config_" + tag + ".ini");
      // A search from position 0 only tests the prefix. For "ru" the file must begin with
      // "[TITLE]", then "rstrLangId=25", each ended by CR LF; the closing CR LF keeps 250 from
      // passing as 25.
      EXPECT_EQ(language.rfind("[TITLE]\r\nrstrLangId=" + std::to_string(id) + "\r\n", 0), 0u)
          << language.substr(0, 80);
      EXPECT_NE(language.find("[SCHEDULE]"), std::string::npos) << tag;
    }
    return;
  }
  for (const char* program : {"HalvexExport_Out", "HalvexMervoInSrvc", "HalvexExportIn",
                              "HalvexMervoServer", "halvex-sc", "halvex-reg"}) {
    EXPECT_EQ(mode(std::string("usr/lib/halvex/") + program), 0755) << program;
  }
  for (const char* loader : {"load-package", "load-sample-data"}) {
    EXPECT_EQ(mode(std::string("usr/share/halvex/reference-package/scripts/") + loader), 0755);
  }
  // The bus starts the installed server as the system user, through its unit where systemd
  // runs, and only that user owns it (it and root call it): the texts that HalvexExportIn
  // /regserver writes.
  const std::string bus_name = kHalvexExportInBusName;
  // Compared as whole texts, with the installed program path rather than one below the root, since
  // that is where the bus will look.
  EXPECT_EQ(
      ReadFileBytes(root + "/usr/share/dbus-1/system-services/" + bus_name + ".service"),
      platform::com::ActivationFileText(kHalvexExportInClassId, "/usr/lib/halvex/HalvexExportIn",
                                        kHalvexExportInSystemdUnit));
  EXPECT_EQ(ReadFileBytes(root + "/usr/share/dbus-1/system.d/" + bus_name + ".conf"),
            platform::com::PolicyFileText(kHalvexExportInClassId));
  // The units run their programs as the system user, in the sandbox.
  const std::string units = root + "/usr/lib/systemd/system/";
  // The newlines on both sides make each entry match a complete line, so a longer value does not
  // pass. The leading "-" in ExecStart tells systemd to accept a failing exit status.
  const std::pair<const char*, std::vector<std::string>> unit_lines[] = {
      {"halvex.service",
       {"\nType=oneshot\n", "\nExecStart=-/usr/sbin/halvex-sc boot\n",
        "\nWantedBy=multi-user.target\n"}},
      {"halvex-intake-server.service",
       {"\nType=dbus\n", "\nBusName=" + bus_name + "\n",
        "\nExecStart=/usr/lib/halvex/HalvexExportIn -Embedding\n"}},
  };
  for (const auto& [name, lines] : unit_lines) {
    const std::string unit = ReadFileBytes(units + name);
    for (const std::string& line : lines) {
      EXPECT_NE(unit.find(line), std::string::npos) << name << ": " << line << unit;
    }
    // Required of both units. "CapabilityBoundingSet=" must be followed directly by the line's
    // end: the empty value leaves the service no capabilities.
    for (const char* line :
         {"\nUser=halvex\n", "\nProtectSystem=strict\n", "\nCapabilityBoundingSet=\n",
          "\nSystemCallFilter=@system-service\n"}) {
      EXPECT_NE(unit.find(line), std::string::npos) << name << ": " << line << unit;
    }
  }
  // The environment file sets nothing until the administrator does; it reads without error.
  EXPECT_TRUE(platform::ReadEnvironmentFile(root + "/etc/halvex/environment").empty());
}

}  // namespace halvex::testing
