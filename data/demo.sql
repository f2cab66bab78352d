-- The demonstration organisation of the sandbox: user ID "test", password
-- "test1234" (its stored digest, as PASSWORD() makes it), 100 messages, and
-- gateway credentials of the local emulator.
-- Safe to load again: rows are added only where they are missing.

INSERT INTO CodeList (CodeID, CodeFValue, CodeSValue, CodeCharged, CodeCharged2, CodeUserName, CodeLevel,
                      churchcode, IsTrial, RegTrial, twilioSID, twilioToken, twilioNumber)
SELECT 3, 'test', '*3D3B92F242033365AE5BC6A8E6FC3E1679F4140A', '+12145550100', '', '데모 관리자', 100, 'test_0000', 0, NOW(),
       'ACd3m0000000000000000000000000000a', 'd3m0000000000000000000000000000b', '+15005550006'
FROM DUAL WHERE NOT EXISTS (SELECT 1 FROM CodeList WHERE churchcode = 'test_0000');

INSERT INTO Person (PER_NUM, name, hand_phone, churchcode)
SELECT 1, '홍길동', '2145550101', 'test_0000' FROM DUAL
WHERE NOT EXISTS (SELECT 1 FROM Person WHERE churchcode = 'test_0000' AND PER_NUM = 1);
INSERT INTO Person (PER_NUM, name, hand_phone, churchcode)
SELECT 2, '김영희', '2145550102', 'test_0000' FROM DUAL
WHERE NOT EXISTS (SELECT 1 FROM Person WHERE churchcode = 'test_0000' AND PER_NUM = 2);
INSERT INTO GroupMembers (per_num, groupname, churchcode)
SELECT 1, '청년부', 'test_0000' FROM DUAL
WHERE NOT EXISTS (SELECT 1 FROM GroupMembers WHERE churchcode = 'test_0000' AND per_num = 1);

-- Its Messaging Service at the local emulator, so that messages can be sent later.
UPDATE CodeList SET twilioService = 'MGde000000000000000000000000000001'
WHERE churchcode = 'test_0000' AND CodeID = 3 AND twilioService IS NULL;
