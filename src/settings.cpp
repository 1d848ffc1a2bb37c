#include "settings.h"

#include "reportprotocol.h"

#include <QtGlobal>

namespace {

const char statsVariable[] = "TOCKWELL_STATS_ENDPOINT";
const char reportVariable[] = "TOCKWELL_REPORT_ENDPOINT";
const char keyVariable[] = "TOCKWELL_APP_KEY";

const char endpointExpectation[] =
    "expected a plain http:// base address such as http://127.0.0.1:8787 (scheme, host and optional port only)";
const char keyExpectation[] = "expected exactly 32 lowercase hexadecimal characters";

Settings &installed()
{
    static Settings settings;
    return settings;
}

// A base address is joined with absolute paths later, so it keeps no path of its own.
std::optional<QUrl> parseEndpoint(const QString &text)
{
    QUrl url(text, QUrl::StrictMode);
    // QUrl keeps an empty user info ("http://@host") without reporting one, hence the look at the authority.
    const bool plain = url.isValid() && url.scheme() == QLatin1String("http") && !url.host().isEmpty()
                       && url.port() != 0 && !url.authority().contains(QLatin1Char('@'))
                       && (url.path().isEmpty() || url.path() == QLatin1String("/")) && !url.hasQuery()
                       && !url.hasFragment();
    if (!plain)
        return std::nullopt;
    url.setPath(QString());
    return url;
}

bool isKey(const QString &text)
{
    // Characters beyond Latin-1 turn into '?', which is no hexadecimal digit.
    const QByteArray latin1 = text.toLatin1();
    return tockwell::protocol::isApplicationKey(std::string_view(latin1.constData(), size_t(latin1.size())));
}

// An override set but empty is taken as a mistake (an unset shell variable, say), not as "use the default":
// silently falling back could send reports somewhere the user meant to avoid.
QString overrideOr(const char *variable, const char *builtIn)
{
    return qEnvironmentVariableIsSet(variable) ? qEnvironmentVariable(variable) : QString::fromUtf8(builtIn);
}

QString problem(const char *variable, const char *expectation)
{
    const bool empty = qEnvironmentVariableIsSet(variable) && qEnvironmentVariableIsEmpty(variable);
    return QStringLiteral("%1: %2%3")
        .arg(QLatin1String(variable), QLatin1String(expectation),
             empty ? QLatin1String(" (it is set but empty)") : QLatin1String());
}

} // namespace

std::optional<Settings> Settings::fromEnvironment(QString *error)
{
    const std::optional<QUrl> stats = parseEndpoint(overrideOr(statsVariable, TOCKWELL_DEFAULT_STATS_ENDPOINT));
    const std::optional<QUrl> report = parseEndpoint(overrideOr(reportVariable, TOCKWELL_DEFAULT_REPORT_ENDPOINT));
    const QString key = overrideOr(keyVariable, TOCKWELL_DEFAULT_APP_KEY);
    QString found;
    if (!stats)
        found = problem(statsVariable, endpointExpectation);
    else if (!report)
        found = problem(reportVariable, endpointExpectation);
    else if (!isKey(key))
        found = problem(keyVariable, keyExpectation);
    if (!found.isEmpty()) {
        if (error)
            *error = found;
        return std::nullopt;
    }
    return Settings{*stats, *report, key};
}

const Settings &Settings::current()
{
    return installed();
}

void Settings::install(const Settings &settings)
{
    installed() = settings;
}
