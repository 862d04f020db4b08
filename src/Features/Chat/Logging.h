#pragma once

#include <QLoggingCategory>

//! The chat store's log: failed history loads, attachment fetches and clean-ups.
Q_DECLARE_LOGGING_CATEGORY(lcChat)
