/*
 * Assembles the social network's environment from the command-line hosts and shared services, and
 * opens a session with the application's built-in credentials.
 */
#include "SocialLogin.h"

FBEnvironment socialEnvironment(const AppOptions& options, UserDefaults* defaults,
                                QNetworkAccessManager* network, CookieStore* cookies)
{
    FBEnvironment environment;
    // The pointers are stored as given, so the network and cookie store may be null.
    environment.network = network;
    environment.userDefaults = defaults;
    environment.cookieStore = cookies;
    environment.hosts = options.socialHosts;
    return environment;
}

std::unique_ptr<FBSession> createSocialSession(const FBEnvironment& environment,
                                               FBSessionDelegate* delegate)
{
    // The delegate is passed through as given and may be null.
    return FBSession::sessionForApplication(kQuindleSocialApiKey, kQuindleSocialApiSecret, delegate,
                                            environment);
}
