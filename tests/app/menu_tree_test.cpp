// SPDX-License-Identifier: GPL-3.0-or-later
// The menus of "&Intonazione" as the window builds them from the menu tree, and
// what the items carry to their handlers.
#include <QMenu>
#include <QMenuBar>
#include <array>
#include <string>

#include "form_fixture.h"

namespace virello::testing {
namespace {

using MenuTreeTest = FormTest;

constexpr std::array<const char*, 7> kSubmenus = {
    "scale1", "intonascalemaggiori1", "intonascalemaggiori2", "intonascaleMINORIMELODICHE1",
    "intonaarpeggiMAGGIORI1", "intonaarpeggiMAGGIORI2", "intonaarpeggiMAGGIORI3",
};

TEST_F(MenuTreeTest, SubmenuNamesAndCaptions) {
  constexpr std::array<const char*, 7> kCaptions = {
      "intona scale MAGGIORI",   "intona scale MINORI ARMONICHE",   "intona scale MINORI MELODICHE",
      "intona arpeggi MAGGIORI", "intona arpeggi MINORI",           "intona arpeggi SETTIMA DOMINATE",
      "intona arpeggi SETTIMA DIMINUITA",
  };
  for (std::size_t i = 0; i < kSubmenus.size(); ++i) {
    const QMenu* menu = form->MainMenu1->findChild<QMenu*>(QString::fromLatin1(kSubmenus[i]));
    ASSERT_NE(menu, nullptr) << kSubmenus[i];
    EXPECT_EQ(menu->title(), kCaptions[i]);
    EXPECT_EQ(menu->parent()->objectName(), "Intonazione1");
  }
}

// The item names are the window layout's and do not follow the captions
// (DO2 is a major scale, RE7 a diminished seventh), so they are listed.
TEST_F(MenuTreeTest, ItemNamesAndCaptionsPerSubmenu) {
  constexpr const char* kItems[12][7] = {
      {"DO1", "DO3", "DO4", "DO5", "DO6", "DO7", "DO8"},
      {"DO2", "DOREb1", "DOREb2", "DOREb3", "DOREb4", "DOREb5", "DOREb6"},
      {"RE1", "RE2", "RE3", "RE4", "RE5", "RE6", "RE7"},
      {"REMIb1", "REMIb2", "REMIb3", "REMIb4", "REMIb5", "REMIb6", "REMIb7"},
      {"MI1", "MI2", "MI3", "MI4", "MI5", "MI6", "MI7"},
      {"FA1", "FA2", "FA3", "FA4", "FA5", "FA6", "FA7"},
      {"FASOLb1", "FASOLb2", "FASOLb3", "FASOLb4", "FASOLb5", "FASOLb6", "FASOLb7"},
      {"SOL1", "SOL2", "SOL3", "SOL4", "SOL5", "SOL6", "SOL7"},
      {"SOLLAb1", "SOLLAb2", "SOLLAb3", "SOLLAb4", "SOLLAb5", "SOLLAb6", "SOLLAb7"},
      {"LA1", "LA2", "LA3", "LA4", "LA5", "LA6", "LA7"},
      {"LASIb1", "LASIb2", "LASIb3", "LASIb4", "LASIb5", "LASIb6", "LASIb7"},
      {"SI1", "SI2", "SI3", "SI4", "SI5", "SI6", "SI7"},
  };
  // Sharp name first; the kind's mark goes on both names of a black key.
  constexpr std::array<std::pair<const char*, const char*>, 12> kKeys = {{
      {"DO", nullptr}, {"DO#", "REb"}, {"RE", nullptr}, {"RE#", "MIb"}, {"MI", nullptr},
      {"FA", nullptr}, {"FA#", "SOLb"}, {"SOL", nullptr}, {"SOL#", "LAb"}, {"LA", nullptr},
      {"LA#", "SIb"}, {"SI", nullptr},
  }};
  constexpr std::array<const char*, 7> kMarks = {"", "", "", "", "m", "7", "\xC2\xB0"};  // U+00B0

  for (std::size_t k = 0; k < kSubmenus.size(); ++k) {
    const QMenu* menu = form->MainMenu1->findChild<QMenu*>(QString::fromLatin1(kSubmenus[k]));
    ASSERT_NE(menu, nullptr);
    const QList<QAction*> items = menu->actions();
    ASSERT_EQ(items.size(), 12);
    for (std::size_t i = 0; i < 12; ++i) {
      const std::string mark = kMarks[k];
      std::string caption = kKeys[i].first + mark;
      if (kKeys[i].second) caption += std::string(" (") + kKeys[i].second + mark + ")";
      const QAction* item = items[static_cast<qsizetype>(i)];
      EXPECT_EQ(item->objectName(), kItems[i][k]);
      EXPECT_EQ(item->text().toStdString(), caption) << kItems[i][k];
      // The item plays the catalogue's entry of its kind and key.
      EXPECT_EQ(&GuidedEntryOfItem(kItems[i][k]), &GuidedEntries(static_cast<GuidedKind>(k))[i]) << kItems[i][k];
    }
  }
  EXPECT_EQ(form->Item("DOREb6")->text(), QString::fromUtf8("DO#\u00B0 (REb\u00B0)"));
}

// A key question asks with the arpeggio items of the key's own triad.
TEST_F(MenuTreeTest, EachKeyIsAskedByItsTriadsItem) {
  constexpr std::array<const char*, 24> kArpeggios = {
      "DO5", "DOREb3", "RE4", "REMIb4", "MI4", "FA4", "FASOLb4", "SOL4", "SOLLAb4", "LA4", "LASIb4", "SI4",
      "DO6", "DOREb4", "RE5", "REMIb5", "MI5", "FA5", "FASOLb5", "SOL5", "SOLLAb5", "LA5", "LASIb5", "SI5",
  };
  for (std::size_t k = 0; k < kKeyAnswers.size(); ++k) {
    const KeyAnswer& key = kKeyAnswers[k];
    const GuidedKind kind = key.triad == Triad::Major ? GuidedKind::MajorTriad : GuidedKind::MinorTriad;
    EXPECT_STREQ(ItemCarrying(GuidedKey{kind, key.tonic}), kArpeggios[k]) << key.answer;
  }
}

}  // namespace
}  // namespace virello::testing
