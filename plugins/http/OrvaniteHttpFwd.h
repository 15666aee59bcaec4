// Forward declarations and shared-pointer types of the HTTP client plug-in.
#pragma once

#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>

class OrvaniteHttpRequest;
class OrvaniteHttpClient;
class OrvaniteHttpPlugin;

typedef boost::shared_ptr<OrvaniteHttpRequest> OrvaniteHttpRequestPtr;
typedef boost::weak_ptr<OrvaniteHttpRequest> OrvaniteHttpRequestWeakPtr;
typedef boost::shared_ptr<OrvaniteHttpClient> OrvaniteHttpClientPtr;
