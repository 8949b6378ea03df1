// QlOrcStep: one writing step of a recordset under the commit rule. Without
// a transaction of the data source the connection is committed when the
// step starts and when it ends, or rolled back when it fails; inside one
// both are left to the data source's Commit and Rollback. Statements run on
// one cursor with 4-byte integer binds by position; cursor failures come
// out as the cursor throws them, and Expect throws Refused for a statement
// that found no row.
#pragma once

#include "Base/QlString.h"
#include "Engine/QlDataSource.h"
#include "OrcEngine/QlOCICursor.h"
#include "OrcEngine/QlOrcDatasetVector.h"

#include <cstdint>
#include <initializer_list>
#include <vector>

namespace Qel {

class QlOrcStep {
public:
    // A statement that had to find a row found none.
    struct Refused {};

    QlOrcStep(QlOCIConnection* connection, bool inTrans)
        : m_pConnection(connection), m_bInTrans(inTrans), m_cursor(connection)
    {
        if (!m_bInTrans)
            m_pConnection->TransCommit();
    }
    // A step of the dataset's writes: inside the transaction of its data
    // source when one is started.
    QlOrcStep(QlOCIConnection* connection, QlOrcDatasetVector* dataset) : QlOrcStep(connection, InTrans(dataset)) {}
    QlOrcStep(const QlOrcStep&) = delete;
    QlOrcStep& operator=(const QlOrcStep&) = delete;

    // Executes a statement without rows; the rows it touched.
    unsigned int Exec(const QlString& sql, std::initializer_list<int32_t> values)
    {
        Prepare(sql, values);
        m_cursor.Execute(1, __FILE__, __LINE__);
        const unsigned int rows = m_cursor.GetRowCount();
        m_cursor.Close();
        return rows;
    }
    // Column 1 of the first row as an integer (null 0); found false when
    // no row came.
    int32_t Value(const QlString& sql, std::initializer_list<int32_t> values, bool* found = nullptr)
    {
        Prepare(sql, values);
        int32_t value = 0;
        short indicator = 0;
        m_cursor.DefineByPos(1, &value, 4, &indicator, Oci::SQLT_INT);
        bool got = true;
        try {
            m_cursor.Execute(1, __FILE__, __LINE__);
        } catch (QlCursorDataException&) {
            got = false;  // no row
        }
        m_cursor.Close();
        if (found)
            *found = got;
        return got && indicator >= 0 ? value : 0;
    }
    // Refused unless the statement touched a row.
    static unsigned int Expect(unsigned int rows)
    {
        if (rows == 0)
            throw Refused();
        return rows;
    }
    // Ends the step: committed outside a transaction; false when the
    // commit fails (then rolled back).
    bool Commit()
    {
        m_cursor.Close();
        if (m_bInTrans || m_pConnection->TransCommit())
            return true;
        m_pConnection->TransRollBack();
        return false;
    }
    // Ends a failed step: rolled back outside a transaction.
    void Fail()
    {
        m_cursor.Close();
        if (!m_bInTrans)
            m_pConnection->TransRollBack();
    }
    // Runs the statements of body as the step: true when they ran and the
    // step committed; a refusal, or a cursor failure (failed called first:
    // the caller's error check), ends it rolled back and gives false.
    template <class Body, class Failed>
    bool Run(Body body, Failed failed)
    {
        try {
            body();
        } catch (Refused&) {
            Fail();
            return false;
        } catch (QlException&) {
            failed();
            Fail();
            return false;
        }
        return Commit();
    }
    QlOCICursor& Cursor() { return m_cursor; }

    static bool InTrans(QlOrcDatasetVector* dataset)
    {
        return dataset->GetDataSource() && dataset->GetDataSource()->IsTransStarted();
    }

private:
    void Prepare(const QlString& sql, std::initializer_list<int32_t> values)
    {
        m_values.assign(values.begin(), values.end());
        m_cursor.Open();
        m_cursor.Prepare(sql);
        for (size_t i = 0; i < m_values.size(); ++i)
            m_cursor.BindByPos(static_cast<int>(i) + 1, &m_values[i], 4, &m_none, Oci::SQLT_INT);
    }

    QlOCIConnection* m_pConnection;
    bool m_bInTrans;
    QlOCICursor m_cursor;
    std::vector<int32_t> m_values;
    short m_none = 0;
};

}  // namespace Qel
