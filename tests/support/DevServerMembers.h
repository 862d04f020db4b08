#pragma once

#include "CoreModels/JSONCoding.h"
#include "CoreModels/UserRecords.h"
#include "support/DevServer.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <QStringList>

namespace hv::test {

//! Someone a test makes on the devserver through its control API.
struct NewMember
{
    QString name;
    //! E.164; none gives the member no number.
    QString phone = {};
    //! The ids of those they are already friends with.
    QStringList friends = {};
    //! Whether the server opens a session for them at once (else they sign in themselves).
    bool session = true;
};

//! A member the devserver made: their record and, when a session was opened, its bearer token.
struct Member
{
    UserDTO user;
    QString token;

    const UserID &id() const { return user.id; }
};

//! Makes `who` on `server`. A refused request fails the test and gives an empty member.
inline Member addMember(DevServer &server, const NewMember &who)
{
    using namespace Qt::StringLiterals;
    QJsonObject body{{u"display_name"_s, who.name}};
    if (!who.phone.isEmpty()) {
        body.insert(u"phone"_s, who.phone);
    }
    if (!who.friends.isEmpty()) {
        body.insert(u"friends_with"_s, QJsonArray::fromStringList(who.friends));
    }
    if (!who.session) {
        body.insert(u"session"_s, false);
    }
    const DevServer::Reply reply = server.request("POST", u"/_test/users"_s, QJsonDocument(body).toJson());
    EXPECT_EQ(reply.status, 200) << reply.body.toStdString();
    const QJsonObject made = reply.json().object();
    const auto user = json::decode<UserDTO>(QJsonDocument(made.value(u"user"_s).toObject()).toJson());
    EXPECT_TRUE(user.hasValue()) << "the devserver's user record does not decode: " << reply.body.toStdString();
    return Member{user ? *user : UserDTO{}, made.value(u"token"_s).toString()};
}

} // namespace hv::test
