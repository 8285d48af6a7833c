// The price directory that this build's programs use, checked through the
// calls the front ends make. Compiled into core_tests, which expects what
// the build was configured with, and into price_dir_packaged_tests, which
// builds the price location unit as a packaged build does.
#include <gtest/gtest.h>

#include "client/data_home.h"
#include "fixture.h"
#include "prices/price_file.h"
#include "prices/price_location.h"

#ifndef BRELWICK_EXPECT_USER_PRICE_DIR
#error "the test target must say which price directory it expects"
#endif

namespace brelwick {
namespace {

namespace fs = std::filesystem;
using test::ScopedEnv;
using test::TempDir;
using test::write_text;

constexpr bool USER_DIR = BRELWICK_EXPECT_USER_PRICE_DIR != 0;

TEST(PriceDirOfThisBuild, IsTheConfiguredChoice) {
  EXPECT_EQ(built_price_dir_choice(),
            USER_DIR ? PriceDirChoice::user_config : PriceDirChoice::beside_executable);
}

TEST(PriceDirOfThisBuild, LoadPricesReadsTheChosenDirectory) {
  TempDir config;
  ScopedEnv xdg("XDG_CONFIG_HOME", config.path().string());
  write_text(config / "brelwick" / "prices.json", "{\"wiring-model\": 7}");
  EXPECT_EQ(price_dir(), USER_DIR ? config / "brelwick" : executable_dir());
  const PriceTable prices = load_prices();
  EXPECT_EQ(prices.find("wiring-model"), USER_DIR ? std::optional<double>(7.0) : std::nullopt);
}

TEST(PriceDirOfThisBuild, UnsetConfigHomeMeansDotConfigInHome) {
  TempDir home;
  ScopedEnv xdg("XDG_CONFIG_HOME", std::nullopt);
  ScopedEnv home_env("HOME", home.path().string());
  EXPECT_EQ(price_dir(), USER_DIR ? home / ".config" / "brelwick" : executable_dir());
}

TEST(PriceDirOfThisBuild, TheFirstSaveCreatesTheUsersDirectoryOnly) {
  TempDir config;
  const fs::path dir = config / "fresh" / "brelwick";
  prepare_price_dir(dir);
  EXPECT_EQ(fs::is_directory(dir), USER_DIR);
}

}  // namespace
}  // namespace brelwick
