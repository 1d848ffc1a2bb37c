wrk.method = "POST"
wrk.path = "/app/muyu/repo.php"
wrk.body = "version=1.4&content=1&appkey=5f0c3a9e7d2b4c61a8e9f03b6d1c7e24&other=1&color=Color%280xff000000%29"
wrk.headers["Content-Type"] = "application/x-www-form-urlencoded; charset=utf-8"
