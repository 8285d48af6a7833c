// The viewer's price file directory: the one this build chose (beside the
// executable, or the user's configuration directory in a packaged build),
// and the first save into a configuration directory that does not exist yet.
#include <QLineEdit>
#include <QPushButton>

#include <gtest/gtest.h>

#include "live_watch.h"
#include "price_dialog.h"
#include "prices/price_location.h"
#include "viewer_fixture.h"

#ifndef BRELWICK_EXPECT_USER_PRICE_DIR
#error "the test target must say which price directory it expects"
#endif

namespace brelwick::test {
namespace {

namespace fs = std::filesystem;

constexpr bool USER_DIR = BRELWICK_EXPECT_USER_PRICE_DIR != 0;

class ViewerPriceDirTest : public AppTest {
 protected:
  TempDir config_;
  ScopedEnv xdg_{"XDG_CONFIG_HOME", config_.path().string()};

  PriceDialog* open_dialog() {
    root_->findChild<QPushButton*>("price_button")->click();
    return app_->price_dialog();
  }
};

TEST_F(ViewerPriceDirTest, ReadsPricesFromTheBuildsDirectory) {
  write_codex_home(home_.path(), standard_sessions());
  write_text(config_ / "brelwick" / "prices.json", "{\"wiring-model\": 7}");
  // No directory given: the window takes the one this build uses. Nothing
  // here fails, so the real error boxes never open.
  app_ = std::make_unique<UsageApp>(root_.get());
  app_->live_watch()->set_enabled(false);
  settle();
  PriceDialog* dialog = open_dialog();
  ASSERT_NE(dialog, nullptr);
  bool listed = false;
  for (const auto& [model, edit] : dialog->entries()) listed = listed || model == "wiring-model";
  EXPECT_EQ(listed, USER_DIR);
  dialog->findChild<QPushButton*>("price_cancel")->click();
}

TEST_F(ViewerPriceDirTest, FirstSaveIntoAMissingDirectory) {
  write_codex_home(home_.path(), standard_sessions());
  const fs::path dir = config_ / "fresh" / "brelwick";
  app_ = std::make_unique<UsageApp>(root_.get(), dir, scripted_.dialogs());
  app_->live_watch()->set_enabled(false);
  settle();
  PriceDialog* dialog = open_dialog();
  ASSERT_NE(dialog, nullptr);
  dialog->findChild<QPushButton*>("price_save")->click();
  settle();
  if (USER_DIR) {
    // The user's configuration directory is made on the first save.
    EXPECT_TRUE(scripted_.boxes.empty());
    EXPECT_EQ(read_text(dir / "prices.json"),
              "{\n  \"deepseek-v4-flash\": 0.055,\n  \"deepseek-v4-pro\": 0.15,\n"
              "  \"gpt-5.4\": 2.0,\n  \"gpt-5.5\": 2.5\n}");
  } else {
    // Beside the executable nothing is created: the save fails loudly.
    ASSERT_EQ(scripted_.boxes.size(), 1u);
    EXPECT_EQ(scripted_.boxes[0].owner, dialog);
    EXPECT_EQ(scripted_.boxes[0].text.toStdString(),
              "保存失败:无法为 " + (dir / "prices.json").string() + " 创建临时文件:No such file or directory");
    EXPECT_FALSE(fs::exists(config_ / "fresh"));
  }
}

}  // namespace
}  // namespace brelwick::test
