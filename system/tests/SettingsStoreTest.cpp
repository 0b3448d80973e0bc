#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "system/SettingsError.h"
#include "system/SettingsStore.h"
#include "testsupport/qt/IsolatedDesktop.h"

namespace clipwarden::system {
namespace {

using testsupport::ConfigHome;
using testsupport::ReadFile;
using testsupport::WriteFile;

// A window as a plain record: 348 by 561 until told otherwise.
struct FakeWindow : WindowGeometry {
  int width = 348;
  int height = 561;
  bool maximised = false;
  int OuterWidth() const override { return width; }
  int OuterHeight() const override { return height; }
  bool Maximised() const override { return maximised; }
  void SetOuterWidth(int value) override { width = value; }
  void SetOuterHeight(int value) override { height = value; }
  void SetMaximised(bool value) override { maximised = value; }
};

class SettingsStoreTest : public ::testing::Test {
 protected:
  void SetUp() override { std::filesystem::remove_all(Folder()); }
  static std::filesystem::path Folder() { return ConfigHome() / "Clipwarden"; }
  static std::filesystem::path File() { return Folder() / "Clipwarden.conf"; }
  static void Store(const std::string& ini) { WriteFile(File(), "[General]\n" + ini); }

  SettingsStore store_;
};

TEST_F(SettingsStoreTest, FirstRun_WritesDefaultsInTheUsersConfigFolder) {
  EXPECT_EQ(store_.FilePath().toStdString(), File().string());
  AppSettings settings{1, false};
  store_.LoadCaptureSettings(settings);
  EXPECT_EQ(settings.proxy_port, 16888);
  EXPECT_TRUE(settings.auto_start);
  const std::string text = ReadFile(File());
  EXPECT_NE(text.find("ProxyPort=16888\n"), std::string::npos) << text;
  EXPECT_NE(text.find("AutoStart=1\n"), std::string::npos) << text;

  FakeWindow window;
  store_.LoadWindowGeometry(window);
  EXPECT_EQ(window.width, 348);
  EXPECT_EQ(window.height, 561);
  EXPECT_FALSE(window.maximised);
}

TEST_F(SettingsStoreTest, LoadWebsiteAddress_GivesAWebAddressToAppendTo) {
  struct Case {
    const char* ini;
    const char* address;
  };
  const Case cases[] = {
      {"", "https://clipwarden.example.org"},
      {"WebsiteAddress=https://example.net/\n", "https://example.net"},
      {"WebsiteAddress=http://example.net:8080\n", "http://example.net:8080"},
      {"WebsiteAddress=https://example.net/shop/?a=1#top\n", "https://example.net/shop"},
      // Nothing but a web address reaches the desktop's opener.
      {"WebsiteAddress=file:///etc/passwd\n", "https://clipwarden.example.org"},
      {"WebsiteAddress=javascript:alert(1)\n", "https://clipwarden.example.org"},
      {"WebsiteAddress=example.net\n", "https://clipwarden.example.org"},
      {"WebsiteAddress=https://\n", "https://clipwarden.example.org"},
      {"WebsiteAddress=\n", "https://clipwarden.example.org"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ini);
    Store(c.ini);
    EXPECT_EQ(store_.LoadWebsiteAddress().toStdString(), c.address);
  }
}

TEST_F(SettingsStoreTest, LoadSaveConnections_TakesOneToSixteenElseSixAndLeavesTheFile) {
  struct Case {
    const char* ini;
    int connections;
  };
  // Each file differs in size from the one before: Qt keeps a file's values
  // while its size and time stay the same, and these are written within a second.
  const Case cases[] = {
      {"", 6},
      {"SaveConnections=1\n", 1},
      {"SaveConnections=16\n", 16},
      {"SaveConnections=0\n", 6},
      {"SaveConnections=17\n", 6},
      {"SaveConnections=3\n", 3},
      {"SaveConnections=-4\n", 6},
      {"SaveConnections=many\n", 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ini);
    Store(c.ini);
    EXPECT_EQ(store_.LoadSaveConnections(), c.connections);
    EXPECT_EQ(ReadFile(File()), std::string("[General]\n") + c.ini);
  }
}

TEST_F(SettingsStoreTest, LoadCaptureSettings_ReadsStoredNumbersAndLeavesThem) {
  struct Case {
    const char* ini;
    int port;
    bool auto_start;
  };
  for (const Case& c : {Case{"ProxyPort=8080\nAutoStart=0\n", 8080, false},
                        Case{"ProxyPort=70000\nAutoStart=5\n", 70000, true},
                        Case{"ProxyPort=-1\nAutoStart=-7\n", -1, true}}) {
    SCOPED_TRACE(c.ini);
    Store(c.ini);
    AppSettings settings;
    store_.LoadCaptureSettings(settings);
    EXPECT_EQ(settings.proxy_port, c.port);
    EXPECT_EQ(settings.auto_start, c.auto_start);
    EXPECT_EQ(ReadFile(File()), std::string("[General]\n") + c.ini);
  }
}

TEST_F(SettingsStoreTest, ValueThatIsNotA32BitInteger_GivesInvalidDataType) {
  struct Case {
    const char* ini;
    const char* message;
  };
  for (const Case& c : {
           Case{"ProxyPort=abc\n", "Invalid data type for 'ProxyPort'"},
           Case{"ProxyPort=1.5\n", "Invalid data type for 'ProxyPort'"},
           Case{"ProxyPort=4294967296\n", "Invalid data type for 'ProxyPort'"},
           Case{"ProxyPort=8080, 8081\n", "Invalid data type for 'ProxyPort'"},
           Case{"ProxyPort=8080\nAutoStart=true\n", "Invalid data type for 'AutoStart'"},
       }) {
    SCOPED_TRACE(c.ini);
    Store(c.ini);
    AppSettings settings;
    try {
      store_.LoadCaptureSettings(settings);
      ADD_FAILURE() << "no error";
    } catch (const SettingsError& error) {
      EXPECT_STREQ(error.what(), c.message);
    }
  }
  Store("WindowWidth=800\nWindowHeight=wide\n");
  FakeWindow window;
  try {
    store_.LoadWindowGeometry(window);
    ADD_FAILURE() << "no error";
  } catch (const SettingsError& error) {
    EXPECT_STREQ(error.what(), "Invalid data type for 'WindowHeight'");
  }
}

TEST_F(SettingsStoreTest, WriteThatCannotReachTheFile_GivesFailedToSetForTheFirstValue) {
  // The settings folder is a plain file, so nothing can be written below it.
  WriteFile(Folder(), "not a folder");
  AppSettings settings;
  FakeWindow window;
  const std::pair<std::function<void()>, const char*> cases[] = {
      {[&] { store_.LoadCaptureSettings(settings); }, "Failed to set data for 'ProxyPort'"},
      {[&] { store_.SaveCaptureSettings(8080, true); }, "Failed to set data for 'ProxyPort'"},
      {[&] { store_.SaveWindowGeometry(window); }, "Failed to set data for 'WindowWidth'"},
  };
  for (const auto& [operation, message] : cases) {
    SCOPED_TRACE(message);
    try {
      operation();
      ADD_FAILURE() << "no error";
    } catch (const SettingsError& error) {
      EXPECT_STREQ(error.what(), message);
    }
  }
}

TEST_F(SettingsStoreTest, SavedValuesComeBackOnTheNextLoad) {
  store_.SaveCaptureSettings(70000, false);
  FakeWindow closing;
  closing.width = 1920;
  closing.height = 1050;
  closing.maximised = true;
  store_.SaveWindowGeometry(closing);
  const std::string text = ReadFile(File());
  for (const char* line : {"ProxyPort=70000\n", "AutoStart=0\n", "WindowWidth=1920\n",
                           "WindowHeight=1050\n", "MaxMode=1\n"}) {
    EXPECT_NE(text.find(line), std::string::npos) << line << " in " << text;
  }

  SettingsStore next_run;
  AppSettings settings;
  next_run.LoadCaptureSettings(settings);
  EXPECT_EQ(settings.proxy_port, 70000);
  EXPECT_FALSE(settings.auto_start);
  FakeWindow window;
  next_run.LoadWindowGeometry(window);
  EXPECT_EQ(window.width, 1920);
  EXPECT_EQ(window.height, 1050);
  EXPECT_TRUE(window.maximised);
}

TEST_F(SettingsStoreTest, LoadWindowGeometry_StoredZeroMaxModeChangesNothing) {
  Store("WindowWidth=500\nMaxMode=0\n");
  FakeWindow window;
  window.maximised = true;
  store_.LoadWindowGeometry(window);
  EXPECT_EQ(window.width, 500);
  EXPECT_EQ(window.height, 561);
  EXPECT_TRUE(window.maximised);
}

TEST_F(SettingsStoreTest, SavedProxy_KeepsValuesVerbatimUntilCleared) {
  EXPECT_FALSE(store_.LoadSavedProxy("GNOME"));
  const SavedProxy saved{16888,
                         {{"mode", "'manual'"}, {"http.host", "'proxy, corp'"}, {"x", "@odd=;#"}}};
  store_.StoreSavedProxy("GNOME", saved);
  store_.StoreSavedProxy("KDE", SavedProxy{4464, {}});

  const auto loaded = SettingsStore().LoadSavedProxy("GNOME");
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->port, 16888);
  EXPECT_EQ(loaded->values, saved.values);

  store_.ClearSavedProxy("GNOME");
  EXPECT_FALSE(store_.LoadSavedProxy("GNOME"));
  ASSERT_TRUE(store_.LoadSavedProxy("KDE"));
  EXPECT_TRUE(store_.LoadSavedProxy("KDE")->values.empty());
}

}  // namespace
}  // namespace clipwarden::system
