#pragma once

#include "AppOptions.h"
#include "FBSession.h"

#include <memory>

class CookieStore;
class QNetworkAccessManager;
class UserDefaults;

// The application as the social network knows it: its key and secret, fixed at build time.
inline const QString kQuindleSocialApiKey = QStringLiteral("480271659301742");
inline const QString kQuindleSocialApiSecret = QStringLiteral("9c1e7a05d3b48f26e0a17c59b2d4e836");

// What the application's social session works with: the hosts chosen on the command line, the
// profile's settings store (the stored login), the network and the shared cookie store (either
// may be absent).
FBEnvironment socialEnvironment(const AppOptions& options, UserDefaults* defaults,
                                QNetworkAccessManager* network, CookieStore* cookies);

// A session of the application with its credentials; delegate, if given, is its first delegate.
std::unique_ptr<FBSession> createSocialSession(const FBEnvironment& environment,
                                               FBSessionDelegate* delegate);
