// SPDX-License-Identifier: GPL-3.0-or-later
#include "Intonometro.h"

#include <QCloseEvent>
#include <QFont>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLoggingCategory>
#include <QMetaObject>
#include <QPainter>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "time_seam.h"

namespace virello {
namespace {

// The verdicts on the playbacks sung along, for whoever turns it on
// (QT_LOGGING_RULES="virello.intonometro.info=true").
Q_LOGGING_CATEGORY(lcIntonometro, "virello.intonometro", QtWarningMsg)

using namespace std::chrono_literals;

// A voice that stops is still shown this long: a breath or a consonant
// between two windows does not make the name flicker.
constexpr auto kHoldVoice = 80ms;
// The display is drawn at most this often (25 times a second), but a new name
// at once.
constexpr auto kRedrawEvery = 40ms;
// Unvoiced readings are handed to the UI thread this long, which is enough to
// show "—", and no longer.
constexpr auto kQuietAfter = 200ms;
// The readout shows the centre of the voice over this span, as a tuner's
// needle is damped: a vibrato (5 to 7 Hz) swings around its centre about once
// in it, so the name and the colour of a steady note hold still. The trace
// stays raw.
constexpr auto kShownSpan = 200ms;
// Readings further than this from the centre are another note, not the swing
// of a vibrato (cents).
constexpr double kSameVoice = 60.0;
// This many readings (50 ms) in a row that are another note: a new note, shown
// at once rather than when it has half of kShownSpan.
constexpr std::size_t kNewNote = 10;
constexpr double kBarRange = 50.0;
constexpr double kInTuneCents = 25.0;

const QString kNoVoice = QString::fromUtf8("\u2014");
// In tune and out of tune differ in lightness as well as in hue, for eyes that
// do not tell green from orange; the direction is said by an arrow besides.
const QColor kInTuneColour(0, 120, 0);
const QColor kOffColour(235, 130, 0);
const QColor kWrongColour(170, 0, 0);
const QColor kUnheardColour(150, 150, 150);
// The dash without a voice: there, and quiet.
const QColor kQuietColour(205, 205, 205);

// The colour of a step's name once it has a verdict.
std::optional<QColor> VerdictColour(const std::optional<Grade>& grade) {
  // No grade yet means no colour: Colour() then sets an empty sheet and the label keeps its
  // ordinary look. Grey is kept for a step that was graded with Verdict::Nothing.
  if (!grade) return std::nullopt;
  switch (grade->verdict) {
    case Verdict::InTune:
      return kInTuneColour;
    case Verdict::Flat:
    case Verdict::Sharp:
      return kOffColour;
    case Verdict::WrongNote:
      return kWrongColour;
    case Verdict::Nothing:
      // Leaves the switch for the grey below. Having no default lets a compiler warn when a
      // verdict is added and not given a colour here.
      break;
  }
  return kUnheardColour;
}

// Gives a label its verdict both as a colour and as the dynamic property "verdict", which can be
// read without decoding a style sheet. kInTuneColour, for example, becomes "color: #009600"; a
// null verdict leaves the property an empty string.
void Colour(QLabel* label, const std::optional<QColor>& colour, const char* verdict) {
  const QString sheet = colour ? QStringLiteral("color: %1").arg(colour->name()) : QString();
  // Setting a style sheet makes Qt restyle the widget even if the text is the same, and
  // ShowPlaybacks passes through here for every visible step on each update.
  if (label->styleSheet() != sheet) label->setStyleSheet(sheet);
  label->setProperty("verdict", verdict ? QString::fromUtf8(verdict) : QString());
}

// The parent owns the label, so callers keep the bare pointer only for as long as the parent
// lives. The size is in pixels, not points, and does not follow the font scaling of the desktop.
QLabel* AddLabel(QWidget* parent, const char* name, int pixel_size, bool bold) {
  auto* label = new QLabel(parent);
  label->setObjectName(QString::fromLatin1(name));
  label->setAlignment(Qt::AlignCenter);
  QFont font = label->font();
  font.setPixelSize(pixel_size);
  font.setBold(bold);
  label->setFont(font);
  return label;
}

// "+12", "−30" (with the minus sign), "0".
QString SignedCents(double cents) {
  const long whole = std::lround(cents);
  if (whole > 0) return QStringLiteral("+%1").arg(whole);
  if (whole < 0) return QString::fromUtf8("\u2212%1").arg(-whole);
  return QStringLiteral("0");
}

// "+12 cent", "−30 cent", "0 cent".
QString CentsText(double cents) { return SignedCents(cents) + QStringLiteral(" cent"); }

// The way a step went, independent of its colour: "↑" too high, "↓" too low,
// nothing in tune or unheard.
QString Direction(const Grade& grade) {
  if (grade.verdict == Verdict::InTune || grade.verdict == Verdict::Nothing) return {};
  return grade.cents > 0 ? QString::fromUtf8("\u2191") : QString::fromUtf8("\u2193");
}

// What is shown under a step's name: "+38 ↑", "−3", or "—" unheard.
QString DeviationText(const Grade& grade) {
  if (grade.verdict == Verdict::Nothing) return kNoVoice;
  const QString direction = Direction(grade);
  return direction.isEmpty() ? SignedCents(grade.cents) : SignedCents(grade.cents) + QLatin1Char(' ') + direction;
}

// The step in words, for its tooltip and for screen readers: "MI crescente,
// +38 cent", "MI nessuna voce".
QString Spoken(const QString& name, const Grade& grade) {
  if (grade.verdict == Verdict::Nothing) return name + QStringLiteral(" nessuna voce");
  return QStringLiteral("%1 %2, %3").arg(name, QString::fromUtf8(VerdictText(grade.verdict)), CentsText(grade.cents));
}

double CentsBetween(double a, double b) { return 1200.0 * std::log2(a / b); }

// The centre of the voice in `hz` (not empty): the readings of the note most
// of them are on (within kSameVoice of their median), and the middle of their
// swing between the lowest and the highest tenth. That finds a vibrato's
// centre within 3 cents, where a window of one to one and a half of its
// periods moves a median by up to 18; the tenths left out at each end are the
// tracker's odd readings, and a note that is ending is not averaged into the
// next one.
double CentreOf(std::vector<double> hz) {
  std::sort(hz.begin(), hz.end());
  const double median = hz[hz.size() / 2];
  std::erase_if(hz, [median](double f) { return std::abs(CentsBetween(f, median)) > kSameVoice; });
  const std::size_t tenth = hz.size() / 10;
  return std::sqrt(hz[tenth] * hz[hz.size() - 1 - tenth]);
}

// The words of a label, said by its tooltip and its accessible description.
void Describe(QLabel* label, const QString& words) {
  if (label->toolTip() != words) label->setToolTip(words);
  if (label->accessibleDescription() != words) label->setAccessibleDescription(words);
}

}  // namespace

CentsBar::CentsBar(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("Barra"));
  setMinimumSize(200, 18);
}

void CentsBar::SetCents(std::optional<double> cents) {
  // Two empty optionals compare equal, so a lasting silence does not repaint the bar again and
  // again.
  if (cents == cents_) return;
  cents_ = cents;
  update();
}

QColor CentsBar::Colour() const {
  if (!cents_) return {};
  return std::abs(*cents_) <= kInTuneCents ? kInTuneColour : kOffColour;
}

void CentsBar::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const QRect frame = rect().adjusted(0, 0, -1, -1);
  painter.fillRect(frame, palette().base());
  const int middle = frame.center().x();
  const double half = frame.width() / 2.0;
  if (cents_) {
    const double clamped = std::clamp(*cents_, -kBarRange, kBarRange);
    const int end = middle + static_cast<int>(std::lround(clamped / kBarRange * half));
    painter.fillRect(QRect(QPoint(std::min(middle, end), frame.top() + 3), QPoint(std::max(middle, end), frame.bottom() - 3)),
                     Colour());
  }
  painter.setPen(palette().color(QPalette::WindowText));
  painter.drawRect(frame);
  painter.drawLine(middle, frame.top(), middle, frame.bottom());
  // The ±25 cent marks: within them a note counts as in tune.
  for (int side : {-1, 1}) {
    const int x = middle + static_cast<int>(std::lround(side * half / 2));
    painter.drawLine(x, frame.top(), x, frame.top() + 4);
    painter.drawLine(x, frame.bottom() - 4, x, frame.bottom());
  }
}

Intonometro::Intonometro(MidiOutPort& port, NoteDrills& drills, MicrophoneOpener open_microphone, QWidget* main_window)
    : QWidget(main_window, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      port_(port),
      drills_(drills),
      open_microphone_(std::move(open_microphone)),
      main_window_(main_window),
      judge_([&port](IntonationJudge::TimePoint from, IntonationJudge::TimePoint to) {
        return port.SoundedDuring(from, to);
      }) {
  setObjectName(QStringLiteral("Intonometro"));
  setWindowTitle(QStringLiteral("Intonometro"));
  // The main window keeps the keyboard: its keys play the piano.
  setAttribute(Qt::WA_ShowWithoutActivating);

  Stato = AddLabel(this, "Stato", 13, true);
  Stato->setStyleSheet(QStringLiteral("color: rgb(128, 0, 0)"));
  Eco = AddLabel(this, "Eco", 12, false);
  Eco->setWordWrap(true);
  Nota = AddLabel(this, "Nota", 64, true);
  Nota->setMinimumWidth(240);
  Cent = AddLabel(this, "Cent", 20, false);
  Barra = new CentsBar(this);
  Frequenza = AddLabel(this, "Frequenza", 13, false);
  auto* target_caption = AddLabel(this, "EtichettaObiettivo", 13, false);
  target_caption->setText(QStringLiteral("da intonare:"));
  Obiettivo = AddLabel(this, "Obiettivo", 20, true);
  Giudizio = AddLabel(this, "Giudizio", 20, true);
  GiudizioCent = AddLabel(this, "GiudizioCent", 15, false);
  Conteggio = AddLabel(this, "Conteggio", 13, false);
  Cuffie = new QCheckBox(QStringLiteral("Cuffie"), this);
  Cuffie->setObjectName(QStringLiteral("Cuffie"));
  // A click leaves the keyboard to the main window's piano.
  Cuffie->setFocusPolicy(Qt::NoFocus);
  connect(Cuffie, &QCheckBox::toggled, this, &Intonometro::HeadphonesToggled);
  Traccia = new VoiceTrace(this);
  Passi = new QWidget(this);
  Passi->setObjectName(QStringLiteral("Passi"));
  auto* rows = new QVBoxLayout(Passi);
  rows->setContentsMargins(0, 0, 0, 0);
  rows->setSpacing(2);

  auto* layout = new QVBoxLayout(this);
  // Top left, where it stays whatever the window shows.
  auto* top = new QHBoxLayout;
  top->addWidget(Cuffie);
  top->addWidget(Stato, 1);
  layout->addLayout(top);
  layout->addWidget(Eco);
  layout->addWidget(Nota);
  layout->addWidget(Cent);
  layout->addWidget(Barra);
  layout->addWidget(Frequenza);
  layout->addWidget(Traccia, 1);
  layout->addWidget(Passi);
  layout->addSpacing(8);
  auto* drill = new QGridLayout;
  drill->addWidget(target_caption, 0, 0);
  drill->addWidget(Obiettivo, 0, 1);
  layout->addLayout(drill);
  layout->addWidget(Giudizio);
  layout->addWidget(GiudizioCent);
  layout->addWidget(Conteggio);
  ShowPitch(true);
}

// Must stop before the members go. They are destroyed in reverse order of declaration, so mutex_
// and pending_ would be gone before microphone_, whose thread uses both in Heard().
Intonometro::~Intonometro() { StopListening(); }

void Intonometro::Open() {
  if (!placed_) {
    placed_ = true;
    PlaceBesideMainWindow();
  }
  show();
  raise();
  if (microphone_) return;
  Cuffie->setChecked(false);
  recent_.clear();
  ShowPitch(true);
  lost_ = false;
  Stato->clear();
  echo_ = EchoState::NoReference;
  playbacks_.SetCancelling(false);
  microphone_ = open_microphone_ ? open_microphone_(*this) : nullptr;
  ShowEcho();
  if (!microphone_) {
    ShowUnavailable();
    return;
  }
  drills_.SetObserver(this);
}

void Intonometro::PlaceBesideMainWindow() {
  const QRect main = main_window_->frameGeometry();
  const QScreen* screen = main_window_->screen() ? main_window_->screen() : QGuiApplication::primaryScreen();
  const QRect room = screen ? screen->availableGeometry() : QRect(main.topLeft(), QSize(4096, 4096));
  // The opening size where there is room for it beside the main window (on
  // its wider side), else what room there is, and never below the layout's least.
  const int beside = std::max(room.right() - main.right(), main.left() - room.left()) - 10;
  const QSize least = minimumSizeHint();
  const QSize frame = frameGeometry().size() - geometry().size();
  resize(std::max(least.width(), std::min(kOpeningSize.width(), beside - frame.width())),
         std::max(least.height(), std::min(kOpeningSize.height(), room.height() - frame.height())));
  const QSize size = frameGeometry().size();
  int x = main.right() + 10;
  if (x + size.width() > room.left() + room.width()) x = std::max(room.left(), main.left() - 10 - size.width());
  move(x, std::clamp(main.top(), room.top(), std::max(room.top(), room.bottom() - size.height())));
}

void Intonometro::closeEvent(QCloseEvent* event) {
  StopListening();
  QWidget::closeEvent(event);
}

void Intonometro::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    // close() leads to closeEvent, so Escape stops the listening as the close button does.
    close();
    return;
  }
  QWidget::keyPressEvent(event);
}

void Intonometro::StopListening() {
  drills_.SetObserver(nullptr);
  // Joins the microphone's thread: no reading comes after this.
  microphone_.reset();
  StopJudging();
  ShowEcho();
}

// No drill is judged and nothing is shown while nothing is heard.
void Intonometro::StopJudging() {
  // Repeated here because Lost() calls this alone, with the microphone still held; Back()
  // registers the observer again.
  drills_.SetObserver(nullptr);
  judge_.Stopped();
  playbacks_.Forget();
  {
    // On the way from Lost() the microphone's thread is still running and may be in Heard(), so
    // the lock is needed here too.
    std::lock_guard lock(mutex_);
    pending_.clear();
  }
  ShowTarget();
  ShowPlaybacks();
  Traccia->Clear();
}

void Intonometro::HeadphonesToggled(bool on) {
  headphones_.store(on, std::memory_order_relaxed);
  judge_.SetHeadphones(on);
  playbacks_.SetHeadphones(on);
  qCInfo(lcIntonometro, "Cuffie: %s", on ? "on" : "off");
  ShowEcho();
}

// The microphone's thread.
void Intonometro::EchoChanged(EchoState state) {
  PostToUiThread(this, [this, state] {
    if (!microphone_) return;
    echo_ = state;
    playbacks_.SetCancelling(state == EchoState::Learning || state == EchoState::Cancelling);
    static const char* const kNames[] = {"no reference", "learning the room", "cancelling", "not cancellable"};
    qCInfo(lcIntonometro, "echo: %s", kNames[static_cast<int>(state)]);
    ShowEcho();
  });
}

void Intonometro::ShowEcho() {
  QString text;
  if (microphone_ && !Cuffie->isChecked()) {
    if (echo_ == EchoState::NoReference) text = QStringLiteral("Senza cuffie giudico solo tra le note");
    // A desktop that cleans the microphone itself, or a microphone that does
    // not hear the loudspeakers at all (headphones): either way the echo
    // does not go away.
    if (echo_ == EchoState::Processed) text = QString::fromUtf8("Microfono già elaborato (o cuffie?): giudico solo tra le note");
  }
  if (Eco->text() != text) Eco->setText(text);
  Eco->setVisible(!text.isEmpty());
}

void Intonometro::ShowUnavailable() {
  StopListening();
  Stato->setText(QStringLiteral("Microfono non disponibile"));
  recent_.clear();
  ShowPitch(true);
}

// --- The microphone's thread -------------------------------------------------

void Intonometro::Heard(std::span<const PitchReading> readings) {
  // Silence that has already been shown for a while needs no more work on the
  // UI thread: nothing changes on screen and the judge takes only voices.
  const bool voiced = std::any_of(readings.begin(), readings.end(), [](const PitchReading& r) { return r.Voiced(); });
  if (voiced) {
    silent_since_.reset();
  } else if (!silent_since_) {
    silent_since_ = readings.front().end;
  } else if (readings.back().end - *silent_since_ > kQuietAfter) {
    return;
  }
  {
    std::lock_guard lock(mutex_);
    pending_.insert(pending_.end(), readings.begin(), readings.end());
  }
  // One call on its way at a time: the UI thread takes everything pending.
  if (!take_posted_.exchange(true)) {
    PostToUiThread(this, [this] { TakeReadings(); });
  }
}

// The microphone stays open while the window is: it asks for its server
// again by itself, and Back() comes when it listens again.
void Intonometro::Lost() {
  lost_ = true;
  PostToUiThread(this, [this] {
    if (!lost_ || !microphone_) return;
    StopJudging();
    Stato->setText(QStringLiteral("Microfono non disponibile"));
    recent_.clear();
    ShowPitch(true);
  });
}

void Intonometro::Back() {
  lost_ = false;
  PostToUiThread(this, [this] {
    if (lost_ || !microphone_) return;
    Stato->clear();
    drills_.SetObserver(this);
  });
}

// --- The drill's threads -------------------------------------------------------

void Intonometro::RunStarted() {
  judge_.RunStarted();
  playbacks_.Forget();
  ShowPlaybacks();
  Giudizio->clear();
  GiudizioCent->clear();
  Describe(Giudizio, {});
  Describe(GiudizioCent, {});
  Conteggio->clear();
  ShowTarget();
}

void Intonometro::NameShown(const DrillNote& note) {
  const auto at = Time().Now();
  PostToUiThread(this, [this, midi = note.note, name = std::string(note.name), at] {
    if (!microphone_) return;
    judge_.NameShown(midi, name, at);
    Traccia->TargetOn(VoiceTrace::Source::Drill, midi, at);
    ShowTarget();
  });
}

void Intonometro::ComparisonSounds() {
  const auto at = Time().Now();
  PostToUiThread(this, [this, at] {
    if (!microphone_) return;
    // What the microphone took before the note began counts for it.
    TakeReadings();
    Traccia->TargetOff(VoiceTrace::Source::Drill, at);
    const QString name = QString::fromStdString(judge_.Target());
    const std::optional<Verdict> verdict = judge_.ComparisonSounds(at);
    if (!verdict) return;
    const Grade& grade = judge_.Last();
    Giudizio->setText(QString::fromUtf8(VerdictText(*verdict)));
    GiudizioCent->setText(grade.verdict == Verdict::Nothing ? QString() : DeviationText(grade));
    Describe(Giudizio, Spoken(name, grade));
    Describe(GiudizioCent, Spoken(name, grade));
    Conteggio->setText(QStringLiteral("%1/%2 intonate").arg(judge_.InTune()).arg(judge_.Judged()));
  });
}

void Intonometro::Stopped() {
  judge_.Stopped();
  Traccia->TargetOff(VoiceTrace::Source::Drill, Time().Now());
  ShowTarget();
}

// --- The guided playbacks (UI thread) --------------------------------------------

void Intonometro::PlaybackStarted(bool reference) {
  if (!microphone_) return;
  TakeReadings();
  playbacks_.PlaybackStarted(reference);
  qCInfo(lcIntonometro, "%s begins, %s", reference ? "the reference LA" : "a playback",
         playbacks_.Judging() ? "judged" : "not judged (Cuffie off)");
  ShowPlaybacks();
}

void Intonometro::StepSounds(const QString& name, int note) {
  if (!microphone_) return;
  // Taken before the pending readings are worked through, so that work does not push back the
  // start of the step.
  const auto at = Time().Now();
  // What the microphone took before the note began belongs to the step before.
  TakeReadings();
  playbacks_.StepSounds(note, name.toStdString(), at);
  Traccia->TargetOn(VoiceTrace::Source::Playback, note, at);
  ShowPlaybacks();
}

void Intonometro::StepEnded() {
  if (!microphone_) return;
  const auto at = Time().Now();
  playbacks_.StepEnded(at);
  Traccia->TargetOff(VoiceTrace::Source::Playback, at);
}

void Intonometro::PlaybackEnded() {
  if (!microphone_) return;
  TakeReadings();
  // Fetched while the playback is still the running one. The log below reads it after
  // PlaybackEnded(), so it relies on that call leaving the playback in place.
  const PlaybackJudge::Playback* ending = playbacks_.Running();
  playbacks_.PlaybackEnded();
  ShowPlaybacks();
  // The lists of names and verdicts are built only when the log category is switched on.
  if (!ending || !lcIntonometro().isInfoEnabled()) return;
  if (!ending->judged) {
    qCInfo(lcIntonometro, "playback ends, not judged");
    return;
  }
  QStringList names, verdicts;
  for (const PlaybackJudge::Step& step : ending->steps) {
    names << QString::fromStdString(step.name);
    verdicts << QString::fromUtf8(VerdictText(step.grade ? step.grade->verdict : Verdict::Nothing));
  }
  qCInfo(lcIntonometro, "playback ends: steps %s: %s; %d/%d intonate", qUtf8Printable(names.join(' ')),
         qUtf8Printable(verdicts.join(", ")), ending->InTune(), static_cast<int>(ending->steps.size()));
}

void Intonometro::ShowPlaybacks() {
  auto* rows = static_cast<QVBoxLayout*>(Passi->layout());
  std::size_t shown = 0;
  for (const PlaybackJudge::Playback& playback : playbacks_.Playbacks()) {
    if (!playback.judged) continue;
    if (shown == rows_.size()) {
      // The names on one line, the tally under them: the window stays narrow.
      auto* row = new QWidget(Passi);
      row->setObjectName(QStringLiteral("RigaPassi"));
      auto* lines = new QVBoxLayout(row);
      lines->setContentsMargins(0, 0, 0, 0);
      lines->setSpacing(0);
      auto* names = new QHBoxLayout;
      // Room for eight steps in the 352 pixels beside the main window on an
      // 800-pixel screen.
      names->setSpacing(6);
      names->addStretch(1);
      names->addStretch(1);
      lines->addLayout(names);
      QLabel* tally = AddLabel(row, "Esito", 13, true);
      lines->addWidget(tally);
      rows->addWidget(row);
      rows_.push_back({row, names, {}, {}, tally});
    }
    StepsRow& row = rows_[shown++];
    // The reference LA's one step is said in its tally.
    const std::size_t names = playback.reference ? 0 : playback.steps.size();
    while (row.names.size() < names) {
      // The name, and under it how far and which way.
      auto* step = new QVBoxLayout;
      step->setSpacing(0);
      QLabel* name = AddLabel(row.row, "Passo", 14, true);
      QLabel* cents = AddLabel(row.row, "Scarto", 13, false);
      step->addWidget(name);
      step->addWidget(cents);
      row.line->insertLayout(static_cast<int>(row.names.size()) + 1, step);
      row.names.push_back(name);
      row.cents.push_back(cents);
    }
    for (std::size_t i = 0; i < names; ++i) {
      const PlaybackJudge::Step& step = playback.steps[i];
      const QString name = QString::fromStdString(step.name);
      const char* verdict = step.grade ? VerdictText(step.grade->verdict) : nullptr;
      row.names[i]->setText(name);
      Colour(row.names[i], VerdictColour(step.grade), verdict);
      row.cents[i]->setText(step.grade ? DeviationText(*step.grade) : QString());
      Colour(row.cents[i], VerdictColour(step.grade), verdict);
      // The "^" of the octave above is not a word.
      const QString words = step.grade ? Spoken(QString(name).remove(QLatin1Char('^')), *step.grade) : QString();
      Describe(row.names[i], words);
      Describe(row.cents[i], words);
    }
    QString tally;
    std::optional<Grade> grade;
    if (playback.reference && !playback.steps.empty()) {
      const PlaybackJudge::Step& la = playback.steps.front();
      grade = la.grade;
      tally = QString::fromStdString(la.name);
      if (grade && grade->verdict != Verdict::Nothing) tally += QLatin1Char(' ') + CentsText(grade->cents);
      if (grade) tally += QLatin1Char(' ') + QString::fromUtf8(VerdictText(grade->verdict));
    } else if (playback.ended) {
      tally = QStringLiteral("%1/%2 intonate").arg(playback.InTune()).arg(playback.steps.size());
    }
    row.tally->setText(tally);
    Colour(row.tally, playback.reference ? VerdictColour(grade) : std::nullopt,
           grade ? VerdictText(grade->verdict) : nullptr);
  }
  while (rows_.size() > shown) {
    delete rows_.back().row;
    rows_.pop_back();
  }
}

// --- The UI thread -------------------------------------------------------------

void Intonometro::ShowTarget() { Obiettivo->setText(QString::fromStdString(judge_.Target())); }

void Intonometro::TakeReadings() {
  take_posted_ = false;
  std::vector<PitchReading> readings;
  {
    std::lock_guard lock(mutex_);
    readings.swap(pending_);
  }
  if (readings.empty() || !microphone_) return;
  const std::size_t graded = playbacks_.Graded();
  for (const PitchReading& reading : readings) {
    judge_.Heard(reading);
    playbacks_.Heard(reading);
    // Grey where the judge leaves the reading out for the program's notes.
    Traccia->Add(reading, reading.Voiced() && judge_.LeftOut(reading));
    last_reading_ = reading.end;
    if (reading.Voiced()) {
      last_voiced_ = reading.end;
      recent_.emplace_back(reading.end, reading.frequency);
      while (recent_.front().first <= reading.end - kShownSpan) recent_.pop_front();
      // A new note: the readings of the note before are dropped.
      if (recent_.size() > kNewNote) {
        std::vector<double> before;
        for (auto it = recent_.begin(); it != recent_.end() - kNewNote; ++it) before.push_back(it->second);
        const double centre = CentreOf(std::move(before));
        if (std::all_of(recent_.end() - kNewNote, recent_.end(), [centre](const auto& r) {
              return std::abs(CentsBetween(r.second, centre)) > kSameVoice;
            })) {
          recent_.erase(recent_.begin(), recent_.end() - kNewNote);
        }
      }
    } else if (last_reading_ - last_voiced_ >= kHoldVoice) {
      recent_.clear();
    }
  }
  if (playbacks_.Graded() != graded) ShowPlaybacks();
  ShowPitch(false);
}

void Intonometro::ShowPitch(bool force) {
  const bool voiced = !recent_.empty();
  double frequency = 0;
  if (voiced) {
    std::vector<double> hz;
    hz.reserve(recent_.size());
    for (const auto& [at, f] : recent_) hz.push_back(f);
    frequency = CentreOf(std::move(hz));
  }
  const NearestNote nearest = voiced ? NearestNoteOf(frequency) : NearestNote{};
  const QString name = voiced ? QString::fromLatin1(PitchClassName(nearest.midi)) : kNoVoice;
  const auto now = std::chrono::steady_clock::now();
  if (!force && name == Nota->text() && now - last_drawn_ < kRedrawEvery) {
    // Drawn a moment ago: the latest pitch is drawn once that moment is over.
    if (!redraw_queued_) {
      redraw_queued_ = true;
      QTimer::singleShot(kRedrawEvery, this, [this] {
        redraw_queued_ = false;
        ShowPitch(true);
      });
    }
    return;
  }
  last_drawn_ = now;
  Nota->setText(name);
  const QString quiet = voiced ? QString() : QStringLiteral("color: %1").arg(kQuietColour.name());
  if (Nota->styleSheet() != quiet) Nota->setStyleSheet(quiet);
  Cent->setText(voiced ? CentsText(nearest.cents) : QString());
  Barra->SetCents(voiced ? std::optional<double>(nearest.cents) : std::nullopt);
  Frequenza->setText(voiced ? QStringLiteral("%1 Hz").arg(frequency, 0, 'f', 1) : QString());
}

}  // namespace virello
