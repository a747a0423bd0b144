// The demo fleet as the real tracking server sees it: the server, activated on
// a private bus, seeds its new database from the generated folder; every one
// of the twelve entry lists the viewer reads occurs for some vehicle, and the
// vehicles park as often as working vehicles do.
#include "demo_csv.h"
#include "tests/support/private_bus.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <map>
#include <memory>

using namespace kestrava::test;

namespace {

struct EntryList {
    const char *type;
    const char *kind;
};

// The lists the viewer reads after each build, in its order.
constexpr EntryList kLists[12] = {{"parks", ""},         {"blinds", ""},        {"power_off", ""},
                                  {"over_speed", ""},    {"sensor_on", "num1"}, {"sensor_on", "num2"},
                                  {"sensor_on", "num3"}, {"sensor_on", "num4"}, {"sensor_on", "num5"},
                                  {"sensor_on", "num6"}, {"sensor_on", "num7"}, {"sensor_on", "num8"}};

QString periodText(int dayOfWeek) // 0 = Monday 30 August 2010
{
    return QDate(2010, 8, 30).addDays(dayOfWeek).toString(QStringLiteral("dd.MM.yyyy")) + QStringLiteral(" 00:00:00");
}

} // namespace

class DemoServerTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void seededRegistry();
    void everyEntryListOccurs();
    void parksPerDay_data();
    void parksPerDay();

private:
    // Entry counts of the twelve lists for one computed period; empty on failure.
    std::vector<int> entryCounts(const QString &group, int device, const QString &from, const QString &to);

    QTemporaryDir m_world;
    PrivateBus m_bus;
    std::unique_ptr<Client> m_client;
    std::vector<std::pair<int, QString>> m_vehicles; // device, group file id
};

void DemoServerTest::initTestCase()
{
    QVERIFY(m_world.isValid());
    QProcess gen;
    gen.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    gen.start(QStringLiteral(DEMOWORLD_EXE),
              {QStringLiteral("--seed"), QStringLiteral("20100830"), QStringLiteral("--out"), m_world.path()});
    QVERIFY(gen.waitForFinished(300000));
    QCOMPARE(gen.exitCode(), 0);

    const auto rows =
        demotest::parseCsv(demotest::readFile((m_world.path() + "/demo-fleet/vehicles.csv").toStdString()));
    for (std::size_t k = 1; k < rows.size(); ++k)
        m_vehicles.push_back({std::stoi(rows[k].at(0)), QString::fromStdString(rows[k].at(1))});
    QVERIFY(m_vehicles.size() >= 10);

    QVERIFY(m_bus.start(m_world.path() + QStringLiteral("/demo-fleet")));
    m_client = std::make_unique<Client>(m_bus.connect(QStringLiteral("demo")));
}

void DemoServerTest::seededRegistry()
{
    // The first read activates the server, which seeds its new database.
    QString err;
    QCOMPARE(m_client->get(QStringLiteral("GroupsNum"), &err).toInt(), 4);
    QCOMPARE(err, QString());
    int cars = 0;
    for (int g = 1; g <= 4; ++g) {
        QCOMPARE(m_client->set(QStringLiteral("GroupIndex"), g), QString());
        cars += m_client->get(QStringLiteral("GroupCarsNum")).toInt();
    }
    QCOMPARE(cars, static_cast<int>(m_vehicles.size()));
}

std::vector<int> DemoServerTest::entryCounts(const QString &group, int device, const QString &from, const QString &to)
{
    if (!m_client->compute(group, device, from, to).isEmpty())
        return {};
    if (m_client->get(QStringLiteral("TripsNum")).toInt() < 1)
        return std::vector<int>(12, 0);
    if (!m_client->set(QStringLiteral("TripIndex"), 1).isEmpty())
        return {};
    std::vector<int> counts;
    for (const EntryList &list : kLists) {
        m_client->set(QStringLiteral("TripEntriesListTypeName"), QString::fromLatin1(list.type));
        m_client->set(QStringLiteral("TripEntriesListKindName"), QString::fromLatin1(list.kind));
        QString err;
        const int n = m_client->get(QStringLiteral("TripEntriesNum"), &err).toInt();
        if (!err.isEmpty())
            return {};
        counts.push_back(n);
    }
    return counts;
}

void DemoServerTest::everyEntryListOccurs()
{
    std::vector<int> total(12, 0);
    for (const auto &[device, group] : m_vehicles) {
        const std::vector<int> counts = entryCounts(group, device, periodText(0), periodText(7));
        QVERIFY2(counts.size() == 12, qPrintable(QStringLiteral("device %1").arg(device)));
        for (int k = 0; k < 12; ++k)
            total[static_cast<std::size_t>(k)] += counts[static_cast<std::size_t>(k)];
    }
    for (int k = 0; k < 12; ++k)
        qInfo("%s %s: %d entries over the fleet's week", kLists[k].type, kLists[k].kind,
              total[static_cast<std::size_t>(k)]);
    for (int k = 0; k < 12; ++k)
        QVERIFY2(total[static_cast<std::size_t>(k)] > 0,
                 qPrintable(QStringLiteral("no entries in %1 %2").arg(kLists[k].type, kLists[k].kind)));
}

void DemoServerTest::parksPerDay_data()
{
    QTest::addColumn<int>("device");
    QTest::addColumn<QString>("group");
    for (const auto &[device, group] : m_vehicles)
        QTest::newRow(qPrintable(QString::number(device))) << device << group;
}

void DemoServerTest::parksPerDay()
{
    QFETCH(int, device);
    QFETCH(QString, group);
    int workingDays = 0;
    QString perDay;
    for (int day = 0; day < 7; ++day) {
        const std::vector<int> counts = entryCounts(group, device, periodText(day), periodText(day + 1));
        QVERIFY2(counts.size() == 12, qPrintable(QStringLiteral("day %1").arg(day)));
        const int parks = counts[0];
        // Even a taxi on a busy day waits for fares a couple of dozen times at most.
        QVERIFY2(parks <= 30, qPrintable(QStringLiteral("day %1: %2 parks").arg(day).arg(parks)));
        if (parks >= 3)
            ++workingDays;
        perDay += QStringLiteral(" %1").arg(parks);
    }
    qInfo("device %d parks per day:%s", device, qPrintable(perDay));
    QVERIFY2(workingDays >= 3, qPrintable(QStringLiteral("only %1 working days").arg(workingDays)));
}

QTEST_GUILESS_MAIN(DemoServerTest)
#include "demo_server_test.moc"
