// The main window's job wizard: its pages and navigation, the method page with the final
// confirmation, and the entry into the method editor.
#include "app/frame.h"
#include "ui/frmmain.h"

#include "app/GlobalSettings.h"
#include "platform/debug.h"
#include "ui/frmpatterneditor.h"
#include "ui/inputtaskdialog.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include <array>
#include <exception>
#include <string_view>

namespace purgix::ui {

// Lays out the heading above the wizard and creates its pages in the order files, partitions, free
// space, method, status, wiring each page's hooks to TfmMain handlers.
void TfmMain::BuildWizard() {
    pn_wizard = AddPage("pn_wizard");

    lbl_File_Folder = PageHeading(QString(), pn_wizard, "lbl_File_Folder");

    wiz_job = new TWizard(pn_wizard);
    wiz_job->setObjectName("wiz_job");
    auto* layout = new QVBoxLayout(pn_wizard);
    layout->setContentsMargins(28, 16, 28, 8);
    layout->addWidget(lbl_File_Folder);
    layout->addWidget(wiz_job, 1);

    // Creates a page owned by the wizard, stores it in the given member through the reference and
    // appends it, so pages join the wizard in call order.
    const auto page = [&](TWizardPage*& member, const char* name) {
        member = new TWizardPage(wiz_job);
        member->setObjectName(name);
        wiz_job->AddPage(member);
    };
    // Turns a member-function pointer taking bool& into a callable bound to this, the form in
    // which the page hooks are stored.
    const auto stop = [this](void (TfmMain::*handler)(bool&)) {
        return [this, handler](bool& Stop) { (this->*handler)(Stop); };
    };
    // The selection pages of the three tasks: Back and Cancel return to the start page.
    const auto selection = [&](TWizardPage*& member, const char* name, void (TfmMain::*enter)(),
                               void (TfmMain::*next)(bool&)) {
        page(member, name);
        member->OnEnterPage = [this, enter] { (this->*enter)(); };
        member->OnNextButtonClick = stop(next);
        member->OnBackButtonClick = stop(&TfmMain::page_filesBackButtonClick);
        member->OnCancelButtonClick = stop(&TfmMain::page_filesBackButtonClick);
    };
    selection(page_files, "page_files", &TfmMain::page_filesEnterPage,
              &TfmMain::page_filesNextButtonClick);
    selection(page_partitions, "page_partitions", &TfmMain::page_partitionsEnterPage,
              &TfmMain::page_partitionsNextButtonClick);
    selection(page_freespace, "page_freespace", &TfmMain::page_freespaceEnterPage,
              &TfmMain::page_freespaceNextButtonClick);

    page(page_method, "page_method");
    page_method->OnEnterPage = [this] { page_methodEnterPage(); };
    page_method->OnNextButtonClick = stop(&TfmMain::page_methodNextButtonClick);
    page_method->OnBackButtonClick = stop(&TfmMain::page_methodBackButtonClick);
    // Cancel on the method page also leaves for the start page; its Back instead goes to the
    // selection page of the running job.
    page_method->OnCancelButtonClick = stop(&TfmMain::page_filesBackButtonClick);
    // BuildMethodPage lays out page_method, so it has to follow the creation of that page.
    BuildMethodPage();

    page(page_status, "page_status");
    page_status->OnEnterPage = [this] { page_statusEnterPage(); };
    page_status->OnCancelButtonClick = stop(&TfmMain::page_statusCancelButtonClick);
    // Only Cancel is offered here; wiz_jobActivePageChanged turns these flags into the enabled
    // state of the navigation buttons.
    page_status->EnabledButtons = TWizardButton::Cancel;
    BuildFilesPage();
    BuildPartitionsPage();
    BuildFreeSpacePage();
    BuildStatusPage();

    connect(wiz_job, &TWizard::ActivePageChanged, this, &TfmMain::wiz_jobActivePageChanged);
}

// Each built-in method is a radio button with a grey, word-wrapped description below it. All share
// page_method as parent, so Qt's auto-exclusion unchecks them when the own-method radio is picked;
// each click goes to chk_simpleClick, which stores the chosen GUID.
void TfmMain::BuildMethodPage() {
    auto* layout = new QVBoxLayout(page_method);
    layout->setContentsMargins(0, 8, 0, 0);
    layout->setSpacing(2);
    const auto method = [&](QRadioButton*& button, const char* name, const QString& caption,
                            QLabel*& description, const char* descriptionName,
                            const QString& text) {
        button = new QRadioButton(caption, page_method);
        button->setObjectName(name);
        description = new QLabel(text, page_method);
        description->setObjectName(descriptionName);
        description->setWordWrap(true);
        QPalette grey = description->palette();
        grey.setColor(QPalette::WindowText, QColor(96, 96, 96));
        description->setPalette(grey);
        // The left margin of 22 pixels sets the description in under the button's caption.
        description->setContentsMargins(22, 0, 0, 6);
        button->setAccessibleDescription(text);
        layout->addWidget(button);
        layout->addWidget(description);
        connect(button, &QRadioButton::clicked, this, &TfmMain::chk_simpleClick);
    };
    method(chk_simple, "chk_simple", tr("Simple Random (1 Pass)"), lbl_simple_description,
           "lbl_simple_description", tr("Data are overwritten mit random data in a single pass. "));
    method(chk_dod, "chk_dod", tr("DoD 5220.22-M E (3 Passes)"), lbl_dod_description,
           "lbl_dod_description",
           tr("This pattern is recommended by the U.S Department of Defense and overwrites data "
              "with 3 passes."));
    method(chk_schneier, "chk_schneier", tr("Bruce Schneier (7 Passes)"), lbl_schneier_description,
           "lbl_schneier_description",
           tr("This pattern was published by the cryptographer Bruce Schneier and wipes data with "
              "7 passes"));
    method(chk_vsitr, "chk_vsitr", tr("VSITR (7 Passes)"), lbl_vsitr_description,
           "lbl_vsitr_description",
           tr("This pattern was developed by the German Bundesamt für Sicherheit in der "
              "Informationstechnik (BSI) and wipes data with 7 passes."));
    method(chk_gutmann, "chk_gutmann", tr("Gutman (35 Passes)"), lbl_gutmann_description,
           "lbl_gutmann_description",
           tr("This pattern was designed by the computer scientist Peter Gutmann, which wipes "
              "pattern with 35 passes."));

    chk_OwnMethod_Files = new QRadioButton(tr("Choose own Method:"), page_method);
    chk_OwnMethod_Files->setObjectName("chk_OwnMethod_Files");
    connect(chk_OwnMethod_Files, &QRadioButton::clicked, this, &TfmMain::chk_OwnMethod_FilesClick);
    // A flat button styled as a link shows the own method's name; clicking it reopens the editor
    // only once an own method exists.
    lbl_OwnMethod_Files = new QPushButton(page_method);
    lbl_OwnMethod_Files->setObjectName("lbl_OwnMethod_Files");
    lbl_OwnMethod_Files->setFlat(true);
    lbl_OwnMethod_Files->setToolTip(tr("Klicken Sie hier, um ein Verfahren auszuwählen"));
    lbl_OwnMethod_Files->setStyleSheet(
        "QPushButton { border: none; padding: 0px; text-align: left; }");
    SetOwnMethodLabel(tr("(no method selected)"));
    connect(lbl_OwnMethod_Files, &QPushButton::clicked, this, &TfmMain::lbl_OwnMethod_FilesClick);
    auto* own = new QHBoxLayout;
    own->addWidget(chk_OwnMethod_Files);
    own->addWidget(lbl_OwnMethod_Files);
    own->addStretch();
    layout->addSpacing(4);
    layout->addLayout(own);
    layout->addStretch();
    // DoD stays the choice until page_methodEnterPage checks the button of the stored GUID.
    chk_dod->setChecked(true);
}

void TfmMain::SetOwnMethodLabel(const QString& text) {
    // A link: the link colour, underlined, with the hand cursor.
    lbl_OwnMethod_Files->setText(text);
    QPalette link = lbl_OwnMethod_Files->palette();
    // Both the Active and the Inactive groups get the colour, so the link keeps it when the window
    // loses focus; adjustSize then fits the button to the new text.
    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
        link.setColor(group, QPalette::ButtonText, kLinkColor);
        link.setColor(group, QPalette::WindowText, kLinkColor);
    }
    lbl_OwnMethod_Files->setPalette(link);
    QFont underlined = lbl_OwnMethod_Files->font();
    underlined.setUnderline(true);
    lbl_OwnMethod_Files->setFont(underlined);
    lbl_OwnMethod_Files->setCursor(Qt::PointingHandCursor);
    lbl_OwnMethod_Files->adjustSize();
}

// Checks the first built-in button whose GUID equals `guid` under `cs` and returns true; with no
// match nothing is touched and false comes back.
bool TfmMain::SelectMethodButton(const std::string& guid, Qt::CaseSensitivity cs) {
    const QString wanted = QString::fromStdString(guid);
    const std::array<std::pair<QRadioButton*, std::string_view>, 5> buttons{{
        {chk_simple, GUID_SIMPLE_RANDOM},
        {chk_dod, GUID_DOD},
        {chk_schneier, GUID_SCHNEIER},
        {chk_vsitr, GUID_VSITR},
        {chk_gutmann, GUID_GUTMANN},
    }};
    for (const auto& [button, id] : buttons) {
        // The string_view is converted with its explicit size, since it need not end in a null
        // character.
        if (wanted.compare(QString::fromUtf8(id.data(), static_cast<qsizetype>(id.size())), cs) ==
            0) {
            button->setChecked(true);
            return true;
        }
    }
    return false;
}

// ---- Tiles ---------------------------------------------------------------------------------

void TfmMain::OpenTask(TJobType type, int helpContext, TWizardPage* page) {
    // The job type is set first, because the Back, Next and Cancel handlers branch on it; the
    // button states are then refreshed for the page just made active.
    FJobType = type;
    SetHelpContext(helpContext);
    pn_navigation->setVisible(true);
    pn_host->setCurrentWidget(pn_wizard);
    wiz_job->SetActivePage(page);
    wiz_jobActivePageChanged();
}

void TfmMain::start_driveClick() {
    // The drive list is filled before the partitions page appears.
    FillDriveList();
    OpenTask(jt_drive, 60, page_partitions);
}

void TfmMain::start_filefolderClick() {
    // An emptied list lets each file job start without the previous selection.
    ClearFileList();
    OpenTask(jt_file, 70, page_files);
    lv_DeleteFiles->setFocus();
}

void TfmMain::start_freespaceClick() {
    OpenTask(jt_freespace, 80, page_freespace);
}

// ---- Navigation bar ------------------------------------------------------------------------

void TfmMain::btn_wizdeletefiles_backClick() {
    // In a complete job Back leaves the wizard at once; in every other job it goes to the wizard,
    // which runs the page's OnBackButtonClick.
    if (FJobType == jt_complete) {
        // The boot medium page reads the flag to stop a write under way.
        FCancel = true;
        ShowStartPage();
        return;
    }
    wiz_job->BackButtonClick();
}

void TfmMain::btn_wizdeletefiles_nextClick() {
    wiz_job->NextButtonClick();
}

void TfmMain::btn_wizdeletefiles_cancelClick(QObject* Sender) {
    // The checks run in order: the signature page just leaves, an add under way only flags the
    // cancel, a complete job sets the flag, and only then is the active page asked. A nullptr
    // Sender sets the flag without leaving the page.
    if (FJobType == jt_signature) {
        ShowStartPage();
        return;
    }
    // During an add Cancel stops the walk at its next entry and keeps the page.
    if (FAdding) {
        FCancel = true;
        return;
    }
    if (FJobType == jt_complete) {
        // A burn ends with its done event as usual; a raw write stops at its next step.
        if (FCurrentCompleteMode == 2)
            MCDBurner1->Abort();
        FCancel = true;
        if (Sender != nullptr)
            ShowStartPage();
        return;
    }
    bool hasEvent = false;
    // hasEvent reports whether the page had a Cancel hook. With one, FCancel is the opposite of
    // its Stop: page_filesBackButtonClick has already shown the start page and sets Stop, so
    // FCancel ends false.
    const bool Stop = wiz_job->CancelButtonClick(hasEvent);
    if (hasEvent) {
        FCancel = !Stop;
        return;
    }
    // A page without a Cancel hook counts as a cancelled job.
    FCancel = true;
    if (Sender != nullptr)
        ShowStartPage();
}

// Shows Back, Next and Cancel, hides the boot button and enables each of the three as the active
// page's EnabledButtons say; with no active page the empty flags disable all three.
void TfmMain::wiz_jobActivePageChanged() {
    const TWizardPage* page = wiz_job->ActivePage();
    const TWizardButtons enabled = page != nullptr ? page->EnabledButtons : TWizardButtons();
    for (QPushButton* b :
         {btn_wizdeletefiles_back, btn_wizdeletefiles_next, btn_wizdeletefiles_cancel})
        b->setVisible(true);
    btn_startboot->setVisible(false);
    btn_wizdeletefiles_next->setEnabled(enabled.testFlag(TWizardButton::Next));
    btn_wizdeletefiles_back->setEnabled(enabled.testFlag(TWizardButton::Back));
    btn_wizdeletefiles_cancel->setEnabled(enabled.testFlag(TWizardButton::Cancel));
}

// ---- Pages ---------------------------------------------------------------------------------

void TfmMain::page_filesEnterPage() {
    lbl_File_Folder->setText(tr("Wipe Files or Folders"));
}

// The start page for Back and Cancel of the selection pages and the method page.
void TfmMain::page_filesBackButtonClick(bool& Stop) {
    ShowStartPage();
    // Setting Stop keeps the wizard from taking its own step once the start page is shown.
    Stop = true;
}

void TfmMain::page_methodEnterPage() {
    lbl_File_Folder->setText(tr("Wipe Algorithm"));
    // Exactly the stored text: any other GUID leaves the buttons as they are (the own method's).
    SelectMethodButton(GlobalConfig().LastMethodGUID(), Qt::CaseSensitive);
    // chk_simpleClick then writes back the GUID of whichever built-in button is checked; when none
    // is, the stored GUID stays.
    chk_simpleClick();
}

// Returns to the selection page of the running job; for any other job type the page stays. Stop is
// set in every case, so the wizard never takes its own Back step.
void TfmMain::page_methodBackButtonClick(bool& Stop) {
    switch (FJobType) {
    case jt_drive:
        wiz_job->SetActivePage(page_partitions);
        break;
    case jt_file:
        wiz_job->SetActivePage(page_files);
        break;
    case jt_freespace:
        wiz_job->SetActivePage(page_freespace);
        break;
    default:
        break;
    }
    Stop = true;
}

void TfmMain::page_methodNextButtonClick(bool& Stop) {
    // File and free-space jobs ask once; only Yes clears Stop and lets the wizard go on.
    if (FJobType == jt_file || FJobType == jt_freespace) {
        const platform::TNoticeAnswer answer =
            app::MessageBox(this, {platform::TNoticeKind::Confirmation, app::ProgramTitle(),
                                   tr("Do you really want to wipe selected data?") + "\r\n\r\n" +
                                       tr("Any kind of recovery will not be possible"),
                                   platform::TNoticeButtons::YesNo});
        Stop = answer != platform::TNoticeAnswer::Yes;
        return;
    }
    // Other job types leave Stop as the caller passed it.
    if (FJobType != jt_drive)
        return;
    // Whole disks and partitions: the user types the word, compared in upper case.
    Stop = true;
    // Stop is already set, so cancelling this dialog or typing a wrong word both keep the wizard
    // on this page; only the matching word clears it.
    TInputTaskDialog dialog(tr("PLEASE CONFIRM"), tr("Please confirm the wipe process."),
                            tr("Please enter the word \"DELETE\" to proceed."), this);
    dialog.edt_input->clear();
    if (dialog.exec() != QDialog::Accepted)
        return;
    // toUpper lets "delete" or "Delete" pass as well; added spaces do not.
    if (dialog.edt_input->text().toUpper() != QLatin1String("DELETE")) {
        app::MessageBox(this, {platform::TNoticeKind::Warning, QString(),
                               tr("Please enter \"DELETE\" to confirm the wipe job. Click on "
                                  "\"Cancel\" to abort."),
                               platform::TNoticeButtons::Ok});
        return;
    }
    Stop = false;
}

// ---- Method page ---------------------------------------------------------------------------

void TfmMain::chk_simpleClick() {
    // Shared by all five built-in buttons: stores the GUID of the checked one. When the own-method
    // radio is checked none of them is, and nothing is written.
    const std::array<std::pair<QRadioButton*, std::string_view>, 5> buttons{{
        {chk_simple, GUID_SIMPLE_RANDOM},
        {chk_dod, GUID_DOD},
        {chk_schneier, GUID_SCHNEIER},
        {chk_vsitr, GUID_VSITR},
        {chk_gutmann, GUID_GUTMANN},
    }};
    for (const auto& [button, id] : buttons)
        if (button->isChecked())
            GlobalConfig().SetLastMethodGUID(std::string(id));
}

void TfmMain::chk_OwnMethod_FilesClick() {
    // Only a click that leaves the radio checked opens the editor.
    if (chk_OwnMethod_Files->isChecked())
        ExecutePatternEditor();
}

void TfmMain::lbl_OwnMethod_FilesClick() {
    // Until an own method has been accepted the link does nothing, so the editor first opens
    // through the radio.
    if (!FOwnMethodGUID.empty())
        ExecutePatternEditor();
}

void TfmMain::ExecutePatternEditor() {
    // The editor starts on the method in use and may change `guid` to the one the user accepts.
    std::string guid = GlobalConfig().LastMethodGUID();
    if (ShowPatternEditor(Falgos, guid, this) != QDialog::Accepted) {
        // A cancelled editor keeps an earlier own method as it was; without one the label is
        // reset.
        if (FOwnMethodGUID.empty()) {
            SetOwnMethodLabel(tr("(no method selected)"));
            // No own method was chosen: the button of the method that jobs will use is checked
            // again, so that the page never shows a choice that is not the one in use.
            SelectMethodButton(GlobalConfig().LastMethodGUID(), Qt::CaseInsensitive);
        }
        return;
    }
    // The accepted GUID becomes both the method in use and the own method, and the label shows its
    // name, or nothing when no algorithm has that GUID.
    GlobalConfig().SetLastMethodGUID(guid);
    FOwnMethodGUID = guid;
    FAlgo = Falgos.GetAlgorithmFromGUID(guid);
    SetOwnMethodLabel(FAlgo != nullptr ? QString::fromStdString(FAlgo->Name()) : QString());
    try {
        // Every method in Falgos is written to FMethodFile, not only the accepted one.
        Falgos.SaveToXML(FMethodFile);
    } catch (const std::exception& e) {
        // The old file stays as it was; the user learns that the methods were not saved.
        app::MessageBox(this, {platform::TNoticeKind::Error, app::ProgramTitle(),
                               QString::fromUtf8(e.what()), platform::TNoticeButtons::Ok});
    }
}

} // namespace purgix::ui
