/*
 * Tests the Dialog's registry of controls by id. addControl ties an id to a Qt widget parented to
 * the dialog. The text, enable, show and check accessors act on that widget, and report false or a
 * default for an id that is unknown or whose widget is gone. Clicks on buttons and check boxes
 * reach onCommand with the control's id, and setting a check does not. The fixture builds one
 * widget of each kind, and RecordingDialog keeps the ids of the commands it receives. A worker's
 * accessor calls run on the GUI thread and are refused after markShutdown.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QThread>

#include "tests/ui/UiTestSupport.h"
#include "ui/Dialog.h"

namespace krv::ui {
namespace {

// Ids from 1001 up in declaration order. kUnknown is never registered.
enum : int {
    kLabel = 1001,
    kEdit,
    kButton,
    kCheck,
    kEditableCombo,
    kListCombo,
    kGroup,
    kRadio,
    kUnknown = 4242,
};

// Records the commands its controls send.
class RecordingDialog : public Dialog {
public:
    std::vector<int> commands;

protected:
    void onCommand(int id) override { commands.push_back(id); }
};

class ControlsTest : public testing::Test {
protected:
    ControlsTest()
    {
        // Every widget is parented to the dialog, which deletes them. The fixture keeps raw
        // pointers only to the widgets that tests use directly.
        label = new QLabel(&dialog);
        button = new QPushButton(&dialog);
        check = new QCheckBox(&dialog);
        auto* editable = new QComboBox(&dialog);
        editable->setEditable(true);
        // A non-editable combo with fixed items, so setting its text means choosing one of them.
        list = new QComboBox(&dialog);
        list->addItems({"A", "B", "C"});
        dialog.addControl(kLabel, label);
        dialog.addControl(kEdit, new QLineEdit(&dialog));
        dialog.addControl(kButton, button);
        dialog.addControl(kCheck, check);
        dialog.addControl(kEditableCombo, editable);
        dialog.addControl(kListCombo, list);
        dialog.addControl(kGroup, new QGroupBox(&dialog));
        dialog.addControl(kRadio, new QRadioButton(&dialog));
    }

    RecordingDialog dialog;
    QLabel* label;
    QPushButton* button;
    QCheckBox* check;
    QComboBox* list;
    // Declared after `dialog`, so it is bound once the dialog exists.
    std::vector<int>& commands = dialog.commands;
};

TEST_F(ControlsTest, TextGoesInAndComesBackForEveryKindOfControl)
{
    // kListCombo is left out because it takes only the text of an existing item.
    for (int id : {kLabel, kEdit, kButton, kCheck, kEditableCombo, kGroup, kRadio}) {
        SCOPED_TRACE(id);
        // The text ends in a two-byte UTF-8 sequence, so the round trip also checks conversion to
        // and from QString.
        const std::string text = "Port " + std::to_string(id) + " \xC2\xB5s";
        EXPECT_TRUE(dialog.setControlText(id, text));
        EXPECT_EQ(dialog.controlText(id), text);
    }
    // The widget itself holds the text decoded from UTF-8, not the raw bytes.
    EXPECT_EQ(label->text(), QString::fromUtf8("Port 1001 \xC2\xB5s"));
}

TEST_F(ControlsTest, ListComboSelectsByExactTextAndRefusesOthers)
{
    EXPECT_TRUE(dialog.setControlText(kListCombo, "B"));
    // "B" is the second item, so it is at index 1.
    EXPECT_EQ(list->currentIndex(), 1);
    EXPECT_FALSE(dialog.setControlText(kListCombo, "Z"));
    // Matching is case-sensitive: "b" is refused like a missing item.
    EXPECT_FALSE(dialog.setControlText(kListCombo, "b"));
    // Refused texts leave the earlier selection in place.
    EXPECT_EQ(dialog.controlText(kListCombo), "B");
}

TEST_F(ControlsTest, UnknownAndDeletedIdsAreQuietNoOps)
{
    // kLabel stays registered, but its widget is gone; from then on the dialog treats it like an
    // id it never had.
    delete label;
    for (int id : {int(kUnknown), int(kLabel)}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(dialog.control(id), nullptr);
        EXPECT_FALSE(dialog.setControlText(id, "x"));
        EXPECT_EQ(dialog.controlText(id), "");
        EXPECT_FALSE(dialog.enableControl(id, false));
        EXPECT_FALSE(dialog.isControlEnabled(id));
        EXPECT_FALSE(dialog.showControl(id, true));
        EXPECT_FALSE(dialog.isControlShown(id));
        EXPECT_FALSE(dialog.setCheck(id, check::kChecked));
        EXPECT_EQ(dialog.checkState(id), check::kUnchecked);
    }
    // A null widget is refused, even for a fresh id.
    EXPECT_FALSE(dialog.addControl(kUnknown, nullptr));
}

TEST_F(ControlsTest, EnableAndShowFollowTheControlItself)
{
    EXPECT_TRUE(dialog.enableControl(kEdit, false));
    EXPECT_FALSE(dialog.isControlEnabled(kEdit));
    // Called without a flag, enableControl enables the control.
    EXPECT_TRUE(dialog.enableControl(kEdit));
    EXPECT_TRUE(dialog.isControlEnabled(kEdit));

    // The dialog itself is hidden; the control's own state still counts.
    EXPECT_TRUE(dialog.isControlShown(kLabel));
    EXPECT_TRUE(dialog.showControl(kLabel, false));
    EXPECT_FALSE(dialog.isControlShown(kLabel));
    EXPECT_TRUE(dialog.showControl(kLabel));
    EXPECT_TRUE(dialog.isControlShown(kLabel));
}

TEST_F(ControlsTest, CheckStatesAreSetWithoutCountingAsClicks)
{
    // A QCheckBox takes all three states, including kIndeterminate.
    for (int state : {check::kChecked, check::kIndeterminate, check::kUnchecked}) {
        EXPECT_TRUE(dialog.setCheck(kCheck, state));
        EXPECT_EQ(dialog.checkState(kCheck), state);
    }
    EXPECT_TRUE(dialog.setCheck(kRadio, check::kChecked));
    EXPECT_EQ(dialog.checkState(kRadio), check::kChecked);
    // A radio button has no third state, so kIndeterminate is refused.
    EXPECT_FALSE(dialog.setCheck(kRadio, check::kIndeterminate));
    EXPECT_FALSE(dialog.setCheck(kButton, check::kChecked));  // a push button has no check
    // A value outside the check constants is refused.
    EXPECT_FALSE(dialog.setCheck(kCheck, 7));
    // None of the setCheck calls above produced a command.
    EXPECT_TRUE(commands.empty());
}

TEST_F(ControlsTest, ClickingAButtonSendsItsIdAndAReplacedButtonStaysQuiet)
{
    button->click();
    // Clicking the check box both sends kCheck and toggles it to checked.
    check->click();
    EXPECT_EQ(commands, (std::vector<int>{kButton, kCheck}));
    EXPECT_EQ(dialog.checkState(kCheck), check::kChecked);

    auto* newer = new QPushButton(&dialog);
    // Registers a second widget under kButton. Of the two clicks that follow, exactly one more
    // kButton arrives.
    dialog.addControl(kButton, newer);
    button->click();
    newer->click();
    EXPECT_EQ(commands, (std::vector<int>{kButton, kCheck, kButton}));
}

TEST_F(ControlsTest, AWorkerSetsTextsThroughTheGuiThreadUntilShutdown)
{
    // A typed lookup; it returns null if the widget is not a QLineEdit.
    auto* edit = dialog.control<QLineEdit>(kEdit);
    ASSERT_NE(edit, nullptr);
    QThread* changedOn = nullptr;
    // DirectConnection records the thread on which the widget's text actually changed.
    QObject::connect(edit, &QLineEdit::textChanged, edit,
                     [&] { changedOn = QThread::currentThread(); }, Qt::DirectConnection);
    std::atomic<bool> done{false};
    bool setOk = false;
    std::string readBack;
    std::thread worker([&] {
        // Both calls block this worker until the GUI thread, driven by runEventsUntil below,
        // carries them out.
        setOk = dialog.setControlText(kEdit, "from worker");
        readBack = dialog.controlText(kEdit);
        done = true;
    });
    ASSERT_TRUE(krv::test::runEventsUntil([&] { return done.load(); }));
    worker.join();
    EXPECT_TRUE(setOk);
    EXPECT_EQ(readBack, "from worker");
    EXPECT_EQ(changedOn, QThread::currentThread());

    dialog.markShutdown();
    // After shutdown a worker's set is refused at once, and the widget keeps its previous text.
    std::thread late([&] { setOk = dialog.setControlText(kEdit, "too late"); });
    late.join();
    EXPECT_FALSE(setOk);
    EXPECT_EQ(edit->text(), "from worker");
}

}  // namespace
}  // namespace krv::ui
