// The shell's log file: lines with their time, and a size it never grows past.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "log.h"

namespace {

namespace fs = std::filesystem;

std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

TEST(ShellLog, KeepsLinesWithTheirTimeAndStartsAgainPastTheLimit) {
  fs::path folder = fs::temp_directory_path() / "lumo-log-test";
  fs::remove_all(folder);
  fs::create_directories(folder);
  fs::path path = folder / "lumoapp.log";
  ASSERT_TRUE(shell_log_to_file(path, 4096));
  shell_log("first line %d", 1);
  std::string text = read(path);
  // "YYYY-MM-DD HH:MM:SS first line 1\n"
  ASSERT_EQ(text.size(), 20u + 13u) << text;
  EXPECT_EQ(text.substr(4, 1), "-");
  EXPECT_EQ(text.substr(20), "first line 1\n");

  // Past the limit the file becomes lumoapp.old.log, once, and the newest lines stay.
  std::string long_text(100, 'x');
  for (int i = 0; i < 200; i++) shell_log("line %03d %s", i, long_text.c_str());
  EXPECT_LE(fs::file_size(path), 4096u);
  EXPECT_LE(fs::file_size(folder / "lumoapp.old.log"), 4096u);
  EXPECT_NE(read(path).find("line 199 x"), std::string::npos);
  EXPECT_EQ(read(path).find("first line"), std::string::npos);
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 2);

  // A file already past the limit when the program starts is set aside at once.
  ASSERT_TRUE(shell_log_to_file(path, 100));
  EXPECT_EQ(fs::file_size(path), 0u);
  shell_log("after a restart");
  EXPECT_NE(read(path).find("after a restart"), std::string::npos);

  // Longer lines than any fixed buffer arrive whole.
  ASSERT_TRUE(shell_log_to_file(path, kShellLogLimit));
  std::string huge(10000, 'y');
  shell_log("%s|end", huge.c_str());
  EXPECT_NE(read(path).find(huge + "|end\n"), std::string::npos);

  shell_log_close_file();  // Windows keeps an open file's folder
  fs::remove_all(folder);
}

TEST(ShellLog, AddressesAreLoggedWithoutCredentialsQueryOrFragment) {
  const std::pair<const char*, const char*> cases[] = {
      {"https://cdn.example.com/live/a.flv?token=s3cret&expires=1", "https://cdn.example.com/live/a.flv?..."},
      {"wss://user:pass@cam.example.com:8443/ws?auth=abc#x", "wss://cam.example.com:8443/ws?..."},
      {"http://me@host/", "http://host/"},
      {"https://host/path#access_token=abc", "https://host/path#..."},
      {"https://host?token=abc", "https://host?..."},
      {"http://127.0.0.1:47810/index.html", "http://127.0.0.1:47810/index.html"},
      {"mailto:a@b?subject=secret", "mailto:a@b?..."},
      {"not a url?token=abc", "not a url?..."},
      {"", ""},
  };
  for (const auto& [url, logged] : cases) EXPECT_EQ(log_url(url), logged) << url;
}
